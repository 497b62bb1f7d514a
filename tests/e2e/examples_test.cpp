// The example machines compiled into kelvane-sim, each made into a folder by
// `kelvane-sim create --example` and updated by the program with two answers
// y, as an operator trying them would: each must do what its summary says.
// Every compiled-in example needs its promised outcome here.
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The untranslated texts, and no console lines among the diagnostics.
const std::map<std::string, std::string> ENVIRONMENT = {{"LC_ALL", "C"}, {"LANGUAGE", ""}, {"KELVANE_CONSOLE", "0"}};

// What a run on an example must end with.
struct Outcome {
    int status;
    // PROM file -> the carried image's type it must hold afterwards; files
    // not named must hold what they held before the run.
    std::map<std::string, std::string> updated;
    std::vector<std::string> out_has;   // texts standard output must hold, in this order
    std::vector<std::string> out_lacks; // texts it must not hold
};

const std::map<std::string, Outcome>& outcomes() {
    static const std::map<std::string, Outcome> o = {
        // No writable board at all: the program aborts before asking anything.
        {"all-protected",
         {1,
          {},
          {"FPROM Write Protected: Check Write Enable Jumper or Front Panel Key Switch.\n\n"
           "flash-update of system aborted.\n"},
          {"Do you wish"}}},
        // Every board updated; CPU firmware 3.2.8 brings the NVRAM report
        // before the second question.
        {"default",
         {0,
          {{"board-0.prom", "cpu"},
           {"board-1.prom", "cpu"},
           {"board-4.prom", "dual-kort"},
           {"board-7.prom", "qpt-kort-mivo+"},
           {"board-a.prom", "dual-pci"}},
          {"Following is a list of the system's NVRAM configuration variables", "Name: boot-device\n",
           "Are you sure you wish to continue?"},
          {}}},
        // The busy device tree is waited out, the I/O board's sector erases
        // on the second pass, the PCI board is left after five passes.
        {"faults",
         {1,
          {{"board-0.prom", "cpu"}, {"board-2.prom", "dual-kort"}},
          {"\nUpdating Board 2: Type 'dual-kort'", "\n1 Erasing           ........Failed.\n2 Erasing ",
           "\nUpdating Board 5: Type 'dual-pci'", "\n5 Erasing           Failed.\n"},
          {"\n6 Erasing"}}},
        // Enumeration gets through the odd corners: the boards before the
        // board without a PROM node are listed and updated (the one without a
        // type is told it has no image), the board after it is not reached,
        // and the early end makes the status 1.
        {"odd-tree",
         {1,
          {{"prom-0.prom", "cpu"}, {"board-2.prom", "dual-kort"}},
          {"\nUpdating Board 5: Type 'cpu'", "\nUpdating Board 2: Type 'dual-kort'"},
          {"Board  6:", "Updating Board 6"}}},
        // The CPU board's key switch is off: it is not updated; the others are.
        {"write-protected",
         {1,
          {{"board-3.prom", "dual-kort"}, {"board-6.prom", "qpt-kort"}},
          {"\nUpdating Board 3: Type 'dual-kort'", "\nUpdating Board 6: Type 'qpt-kort'"},
          {}}},
        // Another platform: refused before anything is listed.
        {"wrong-platform", {1, {}, {"Wrong platform/architecture.\n"}, {"Current System Board PROM Revisions"}}},
    };
    return o;
}

// A scratch folder for this process, removed when the test ends.
struct Scratch {
    fs::path dir;
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "kelvane-examples-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error(std::strerror(errno));
        dir = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

// The names kelvane-sim lists as its examples.
std::vector<std::string> example_names() {
    ProgramRun r = run_program(KELVANE_SIM, {"examples"}, {.env = ENVIRONMENT});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        names.push_back(line.substr(0, line.find(' ')));
    return names;
}

// Makes the example's folder, runs the program on it and checks the outcome
// its summary promises.
void check_example(const std::string& name) {
    SCOPED_TRACE("example " + name);
    auto it = outcomes().find(name);
    ASSERT_NE(it, outcomes().end()) << "no promised outcome for example " << name << ": add one to outcomes()";
    const Outcome& want = it->second;

    Scratch scratch;
    fs::path folder = scratch.dir / name;
    ProgramRun made = run_program(KELVANE_SIM, {"create", folder.string(), "--example", name}, {.env = ENVIRONMENT});
    ASSERT_EQ(made.status, 0) << made.err;
    std::map<std::string, std::string> before;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".prom")
            before[e.path().filename().string()] = read_text(e.path());

    std::map<std::string, std::string> env = ENVIRONMENT;
    env["KELVANE_MACHINE"] = folder.string();
    ProgramRun run = run_program(KELVANE_PROGRAM, {}, {.input = "y\ny\n", .env = env});
    EXPECT_EQ(run.status, want.status) << run.out << run.err;
    std::size_t at = 0;
    for (const std::string& text : want.out_has) {
        std::size_t found = run.out.find(text, at);
        EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << text << "\n" << run.out;
        if (found != std::string::npos)
            at = found + text.size();
    }
    for (const std::string& text : want.out_lacks)
        EXPECT_EQ(run.out.find(text), std::string::npos) << "unexpected: " << text << "\n" << run.out;

    for (const auto& [file, type] : want.updated)
        EXPECT_TRUE(before.count(file)) << file << ": no such PROM file";
    for (const auto& [file, old] : before) {
        auto u = want.updated.find(file);
        std::string now = read_text(folder / file);
        if (u == want.updated.end())
            EXPECT_TRUE(now == old) << file << " changed, though the example leaves it alone";
        else
            EXPECT_TRUE(now == read_text(fs::path(KELVANE_CARRIED_IMAGE_DIR) / (u->second + ".img")))
                << file << " does not hold the carried " << u->second << " image";
    }
}

TEST(ExampleMachines, EveryOneHasItsPromisedOutcome) {
    std::vector<std::string> names = example_names();
    EXPECT_EQ(names.size(), outcomes().size()) << "an outcome names an example that kelvane-sim does not carry";
    for (const std::string& name : names)
        EXPECT_TRUE(outcomes().count(name)) << "no promised outcome for example " << name;
}

// One test per example, so each shows apart in the suite.
class ExampleMachine : public testing::TestWithParam<std::string> {};

TEST_P(ExampleMachine, DoesWhatItsSummarySays) {
    check_example(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Compiled, ExampleMachine, testing::ValuesIn([] {
                             std::vector<std::string> names;
                             for (const auto& [name, outcome] : outcomes())
                                 names.push_back(name);
                             return names;
                         }()),
                         [](const testing::TestParamInfo<std::string>& i) {
                             std::string n = i.param;
                             for (char& c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

} // namespace
