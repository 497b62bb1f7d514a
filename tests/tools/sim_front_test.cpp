// kelvane-sim through its command line, as an operator runs it: creating
// machine folders, the table of a machine's boards, the example listing and
// the one-line refusals; and the summaries the listing is made of.
#include "tools/sim/front.h"

#include "image/format.h"
#include "sim/description/description.h"
#include "sim/description/machine_folder.h"
#include "tests/support/child_process.h"
#include "tools/format.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string FIXTURES = KELVANE_TOOLS_FIXTURES;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// This process's scratch folders live under one folder, removed at exit.
fs::path scratch_root() {
    static const fs::path root = fs::path(testing::TempDir()) / ("kelvane_sim_tests_" + std::to_string(getpid()));
    return root;
}
struct RemoveScratch : testing::Environment {
    void TearDown() override { fs::remove_all(scratch_root()); }
};
const testing::Environment* const remove_scratch = testing::AddGlobalTestEnvironment(new RemoveScratch);

// A fresh, empty folder for one test.
fs::path scratch(const std::string& name) {
    fs::path p = scratch_root() / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// How a run of a command ended.
using Ran = ProgramRun;

// Runs program with args (words separated by blanks) and standard input
// input, its KELVANE_MACHINE machine (unset when empty).
Ran run(const std::string& program, const std::string& args, const std::string& machine = "",
        const std::string& input = "") {
    ChildOptions options{.input = input};
    if (machine.empty())
        options.unset_env.push_back("KELVANE_MACHINE");
    else
        options.env["KELVANE_MACHINE"] = machine;
    return run_program(program, words(args), options);
}

Ran sim(const std::string& args, const std::string& machine = "") {
    return run(KELVANE_SIM_PATH, args, machine);
}

// The table of the fixture machine small.toml, line for line.
const char* const SMALL_TABLE_BOARDS =
    "Board  Type             Write      Kstat      PROM revisions\n"
    "    0  cpu              enabled    enabled    CPU/Memory  kboot 3.2.8    2001/03/12 16:05  post  3.2.8    "
    "2001/03/12 16:05\n"
    "   11  dual-pci         protected  unknown    I/O Type 3  kboot 2.4.3    2003/06/17 10:42  post  2.4.3    "
    "2003/06/17 10:42\n"
    "    5  dual-kort-mivo+  enabled    enabled    (No valid code in this PROM)\n"
    "    3  -                enabled    enabled    CPU/Memory  KBOOT 9.8.7    1999/12/31 23:59  (no second section)  "
    "(not valid: no magic in the second section's header)\n"
    "    -  -                enabled    unknown    (unknown)   ab?   1.2.3    2004/05/06 07:08  ab?   1.2.3    "
    "2004/05/06 07:08\n"
    "\n"
    "Device paths:\n"
    "  board 0: /zdv@0,0/quarlet@1e0,0\n"
    "  board 11: /zdv@b,0/quarlet@1e1,0\n"
    "  board 5: /zdv@5,0/quarlet@1e2,0\n"
    "  board 3: /zdv@3,0/quarlet@1e3,0\n"
    "  board without a number: /kvprom@1f0,0\n"
    "\n"
    "Chip faults:\n"
    "  board 0: protected sectors 7\n"
    "  board 0: byte-wont-program, offsets 0x00100 to 0x001ff, for 2 operations\n"
    "\n"
    "Kernel statistics:\n"
    "  unix:1:zdv cannot be read\n"
    "\n"
    "Customised NVRAM variables, which the update's report lists:\n"
    "  nvramrc          \"devalias net1 /zdv@a,0/lanx@1,0\" (default: <null>)\n"
    "\n"
    "Customised NVRAM variables that the update's report leaves out:\n"
    "  oem-banner       \"kort\" (no default)\n"
    "  diag-switch?     \"true\" (OPROMGETOPT fails for it; default: \"false\")\n";

std::string small_table(const std::string& label) {
    return "Machine: " + label + "\nPlatform: zim4u, VORQ,Ostrel-Server\n\n" + SMALL_TABLE_BOARDS;
}

// The files of a folder, by name.
std::vector<std::string> files_of(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Show, FixtureMachineTableByteForByte) {
    std::string path = FIXTURES + "/small.toml";
    Ran r = sim("show " + path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, small_table(path));
    EXPECT_EQ(r.err, "");

    // Without an argument: the machine KELVANE_MACHINE names, else the default.
    r = sim("show", path);
    EXPECT_EQ(r.out, small_table(path));
    r = sim("show");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string label = "Machine: the built-in default machine\n";
    ASSERT_EQ(r.out.substr(0, label.size()), label);
    std::string example = sim("show --example default").out;
    EXPECT_EQ(r.out.substr(label.size()), example.substr(example.find('\n') + 1));
}

TEST(Create, FromDefaultExampleAndFile) {
    struct Case {
        std::string args;        // after "create DIR"
        std::string description; // machine.toml it must write
        std::vector<std::string> files;
    };
    const std::vector<std::string> default_files = {"board-0.prom", "board-1.prom", "board-4.prom",
                                                    "board-7.prom", "board-a.prom", "machine.toml"};
    const Case cases[] = {
        {"", sim::default_machine_description, default_files},
        {"--example default", sim::default_machine_description, default_files},
        {"--example write-protected",
         simfront::find_example("write-protected")->text,
         {"board-0.prom", "board-3.prom", "board-6.prom", "machine.toml"}},
        {"--from " + FIXTURES + "/small.toml",
         read_file(FIXTURES + "/small.toml"),
         {"board-0.prom", "board-3.prom", "board-b.prom", "machine.toml", "prom-2.prom", "prom-4.prom"}},
    };
    for (const Case& c : cases) {
        fs::path dir = scratch("create") / "new" / "machine";
        Ran r = sim("create " + dir.string() + " " + c.args);
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
        std::size_t proms = c.files.size() - 1;
        EXPECT_EQ(r.out, "Created machine folder " + dir.string() + " with " + std::to_string(proms) + " PROM files.\n")
            << c.args;
        EXPECT_EQ(files_of(dir), c.files) << c.args;
        EXPECT_EQ(read_file(dir / "machine.toml"), c.description) << c.args;
        for (const std::string& f : c.files) {
            if (f != "machine.toml") {
                EXPECT_EQ(fs::file_size(dir / f), PROM_IMAGE_SIZE) << c.args << " " << f;
            }
        }
    }
}

TEST(Create, RefusalsLeaveNothingBehind) {
    fs::path base = scratch("refuse");
    fs::path taken = base / "taken";
    ASSERT_EQ(sim("create " + taken.string()).status, 0);
    fs::path stale = base / "stale";
    fs::create_directories(stale);
    std::ofstream(stale / "board-0.prom") << "x";
    fs::path file = base / "file";
    std::ofstream(file) << "x";
    std::string bad = FIXTURES + "/bad.toml";

    struct Case {
        std::string args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"create " + taken.string(), 1,
         "kelvane-sim: " + taken.string() + ": already holds a machine (machine.toml)\n"},
        {"create " + stale.string(), 1,
         "kelvane-sim: " + stale.string() + ": holds PROM files (board-0.prom) but no machine.toml\n"},
        {"create " + file.string(), 1, "kelvane-sim: " + file.string() + ": exists and is not a folder\n"},
        {"create " + (base / "a").string() + " --from " + bad, 1,
         "kelvane-sim: " + bad + ":6: unknown key 'colour' in a board\n"},
        {"create " + (base / "b").string() + " --from " + (base / "none.toml").string(), 1,
         "kelvane-sim: " + (base / "none.toml").string() + ": cannot read: No such file or directory\n"},
        {"create " + (base / "c").string() + " --example nosuch", 1,
         "kelvane-sim: no example machine 'nosuch' (kelvane-sim examples lists them)\n"},
        {"create " + (base / "d").string() + " --example default --from " + bad, 2,
         "kelvane-sim: --from excludes --example (see kelvane-sim --help)\n"},
    };
    for (const Case& c : cases) {
        Ran r = sim(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
    EXPECT_EQ(files_of(base), (std::vector<std::string>{"file", "stale", "taken"}));
    EXPECT_EQ(files_of(stale), std::vector<std::string>{"board-0.prom"});

    // A description whose PROM file is not in the folder: refused by the
    // folder's loader, and the half-made folder is gone again.
    fs::path with_file = base / "with-file.toml";
    std::ofstream(with_file) << "[[node]]\nboard = 0\ntype = \"cpu\"\nprom = { file = \"cpu.bin\" }\n";
    std::ofstream(base / "cpu.bin", std::ios::binary) << std::string(PROM_IMAGE_SIZE, '\xff');
    Ran r = sim("create " + (base / "e").string() + " --from " + with_file.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("kelvane-sim: " + (base / "e" / "machine.toml").string() + ":4: cannot read PROM file", 0),
              0u)
        << r.err;
    EXPECT_FALSE(fs::exists(base / "e"));
}

// Many creates racing for one folder: a missing one, an empty one, and one
// that already holds the PROM file its description names. Each time one
// create makes the whole machine and every other is refused in one line;
// nothing else is left beside the folder.
TEST(Create, RacingCreatesLeaveOneWholeMachine) {
    constexpr int RACERS = 12;
    fs::path base = scratch("race");
    fs::path with_file = base / "with-file.toml";
    std::ofstream(with_file) << "[[node]]\nboard = 0\ntype = \"cpu\"\nprom = { file = \"cpu.bin\" }\n"
                                "[[node]]\nboard = 1\ntype = \"dual-pci\"\n";
    const std::string cpu_bin(PROM_IMAGE_SIZE, '\x3c');
    std::ofstream(base / "cpu.bin", std::ios::binary) << cpu_bin;
    struct Case {
        const char* what;
        std::string from;                // --from, or the default machine
        std::vector<std::string> before; // files in the folder first; none: no folder
        std::vector<std::string> files;
    };
    const std::vector<std::string> default_files = {"board-0.prom", "board-1.prom", "board-4.prom",
                                                    "board-7.prom", "board-a.prom", "machine.toml"};
    const Case cases[] = {
        {"missing folder", "", {}, default_files},
        {"empty folder", "", {"."}, default_files},
        {"folder with the PROM file",
         with_file.string(),
         {"cpu.bin"},
         {"board-0.prom", "board-1.prom", "cpu.bin", "machine.toml"}},
    };
    for (const Case& c : cases)
        for (int round = 0; round < 2; ++round) {
            fs::path arena = base / "arena";
            fs::remove_all(arena);
            fs::create_directories(arena);
            fs::path dir = arena / "m";
            for (const std::string& f : c.before) {
                fs::create_directories(dir);
                if (f != ".")
                    fs::copy_file(base / f, dir / f);
            }
            // All started before any is waited for, so that they race.
            std::vector<Child> racers;
            std::vector<std::string> args =
                words("create " + dir.string() + (c.from.empty() ? "" : " --from " + c.from));
            for (int i = 0; i < RACERS; ++i) {
                racers.push_back(Child::program(KELVANE_SIM_PATH, args, {.stderr_to_stdout = true}));
                ASSERT_GE(racers.back().pid(), 0) << c.what;
            }
            int made = 0;
            for (Child& racer : racers) {
                ProgramRun r = racer.finish();
                const std::string& out = r.out;
                if (r.status == 0) {
                    ++made;
                    EXPECT_EQ(out.rfind("Created machine folder " + dir.string(), 0), 0u) << c.what << ": " << out;
                } else {
                    EXPECT_EQ(r.status, 1) << c.what << ": " << out;
                    EXPECT_EQ(out, "kelvane-sim: " + dir.string() + ": already holds a machine (machine.toml)\n")
                        << c.what;
                }
            }
            EXPECT_EQ(made, 1) << c.what;
            EXPECT_EQ(files_of(arena), std::vector<std::string>{"m"}) << c.what;
            EXPECT_EQ(files_of(dir), c.files) << c.what;
            if (!c.from.empty()) {
                EXPECT_EQ(read_file(dir / "board-0.prom"), cpu_bin) << c.what;
            }
            Ran shown = sim("show " + dir.string());
            EXPECT_EQ(shown.status, 0) << c.what << ": " << shown.err;
        }
}

TEST(Show, BadMachineGivesTheLoadersOneLine) {
    std::string bad = FIXTURES + "/bad.toml";
    std::string loader;
    try {
        sim::load_description_file(bad);
    } catch (const sim::DescriptionError& e) {
        loader = e.what();
    }
    ASSERT_EQ(loader, bad + ":6: unknown key 'colour' in a board");
    for (const Ran& r : {sim("show " + bad), sim("show", bad)}) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "kelvane-sim: " + loader + "\n");
        EXPECT_EQ(r.out, "");
    }

    // A folder without machine.toml is no machine, and showing it writes none.
    fs::path empty = scratch("empty");
    Ran r = sim("show " + empty.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelvane-sim: " + empty.string() +
                         ": not a machine folder (no machine.toml); make one with kelvane-sim create\n");
    EXPECT_TRUE(fs::is_empty(empty));
    r = sim("show " + (empty / "none").string());
    EXPECT_EQ(r.err, "kelvane-sim: " + (empty / "none").string() + ": no such description file or machine folder\n");
    r = sim("show --example nosuch");
    EXPECT_EQ(r.err, "kelvane-sim: no example machine 'nosuch' (kelvane-sim examples lists them)\n");
}

// A mistyped command is named, with the commands there are; status 2.
TEST(CommandLine, AnUnknownCommandIsNamed) {
    for (const char* verb : {"shwo", "frobnicate"}) {
        Ran r = sim(std::string(verb) + " " + FIXTURES + "/small.toml");
        EXPECT_EQ(r.status, 2) << verb;
        EXPECT_EQ(r.err, std::string("kelvane-sim: unknown command '") + verb +
                             "'; the commands are create, show, reset, diff, export, console and examples "
                             "(see kelvane-sim --help)\n");
        EXPECT_EQ(r.out, "") << verb;
    }
}

// Writes bytes into a PROM file at offset, as a chip write would land there.
void poke(const fs::path& file, std::uint32_t offset, const std::vector<unsigned char>& bytes) {
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(offset);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(Show, ReflectsThePromFilesBytes) {
    fs::path dir = scratch("reflect") / "m";
    ASSERT_EQ(sim("create " + dir.string() + " --from " + FIXTURES + "/small.toml").status, 0);
    EXPECT_EQ(sim("show " + dir.string()).out, small_table(dir.string()));

    // Board 0's first section becomes version 4.1.7, 2005/01/02 03:04; board
    // 11's PROM is erased; board 5's gets a first header of type 2 and its
    // second section at 0x70000 comes out erased.
    poke(dir / "board-0.prom", PSH_YEAR, {0x07, 0xd5, 1, 2, 3, 4, 4, 1, 7});
    poke(dir / "board-b.prom", 0, std::vector<unsigned char>(PROM_IMAGE_SIZE, 0xff));
    poke(dir / "prom-2.prom", 0, {'T', 'G', 'R', 'X', 0, 0, 0,    0,    2, 0,  0,  0, 0, 0, 0,  0,
                                  'I', 'O', 'F', 'W', 0, 0, 0x07, 0xd1, 5, 30, 16, 4, 1, 8, 27, 0});
    std::string table = small_table(dir.string());
    auto replace_line = [&](const std::string& from, const std::string& to) {
        std::size_t at = table.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        table.replace(at, table.find('\n', at) - at, to);
    };
    replace_line("    0  cpu",
                 "    0  cpu              enabled    enabled    CPU/Memory  kboot 4.1.7    2005/01/02 03:04  "
                 "post  3.2.8    2001/03/12 16:05");
    replace_line("   11  dual-pci", "   11  dual-pci         protected  unknown    (No valid code in this PROM)");
    replace_line("    5  dual-kort-mivo+", "    5  dual-kort-mivo+  enabled    enabled    I/O Type 1  IOFW  1.8.27   "
                                           "2001/05/30 16:04  (no second section)  (not valid: the first "
                                           "section's checksum does not hold)");
    EXPECT_EQ(sim("show " + dir.string()).out, table);

    // Showing writes nothing: a missing PROM file shows the described
    // contents and stays missing; a folder nobody may write shows as well.
    fs::remove(dir / "board-b.prom");
    Ran r = sim("show " + dir.string());
    replace_line("   11  dual-pci",
                 "   11  dual-pci         protected  unknown    I/O Type 3  kboot 2.4.3    2003/06/17 10:42  "
                 "post  2.4.3    2003/06/17 10:42");
    EXPECT_EQ(r.out, table);
    EXPECT_FALSE(fs::exists(dir / "board-b.prom"));
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    r = sim("show " + dir.string());
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Examples, OneLinePerExampleMachine) {
    std::vector<std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(std::string(KELVANE_SOURCE_DIR) + "/sim/machines"))
        if (e.path().extension() == ".toml")
            files.push_back(e.path().stem().string());
    std::sort(files.begin(), files.end());

    Ran r = sim("examples");
    EXPECT_EQ(r.status, 0);
    std::istringstream lines(r.out);
    std::string line;
    std::size_t i = 0;
    for (; std::getline(lines, line); ++i) {
        ASSERT_LT(i, files.size()) << line;
        const std::string& name = files[i];
        std::string text = read_file(std::string(KELVANE_SOURCE_DIR) + "/sim/machines/" + name + ".toml");
        EXPECT_EQ(line, tools::format("%-16s %s", name.c_str(), simfront::example_summary(text).c_str()));
        // The compiled-in copy is the file, and a machine the loader takes.
        ASSERT_NE(simfront::find_example(name), nullptr) << name;
        EXPECT_EQ(simfront::find_example(name)->text, text) << name;
        EXPECT_NO_THROW(sim::parse_description(text, name + ".toml")) << name;
    }
    EXPECT_EQ(i, files.size());
    EXPECT_NE(r.out.find("default          The default machine\n"), std::string::npos) << r.out;
}

TEST(Examples, SummaryIsTheLeadingCommentsFirstPhrase) {
    const std::pair<const char*, const char*> cases[] = {
        {"# No writable board at all: the program must abort.\n[[node]]\n", "No writable board at all"},
        {"# Boards at version 3.2.8 and a key switch\n# that is off. More here.\n",
         "Boards at version 3.2.8 and a key switch that is off"},
        {"#Tight comment\n", "Tight comment"},
        {"# Ends at the end.", "Ends at the end"},
        {"[[node]]\n# a comment later is no summary\n", "(no description)"},
        {"", "(no description)"},
        {"#\n# \n", "(no description)"},
    };
    for (const auto& [text, summary] : cases)
        EXPECT_EQ(simfront::example_summary(text), summary) << text;
}

TEST(Commands, ResetDiffExportConsoleAndVersion) {
    fs::path base = scratch("commands");
    fs::path a = base / "a", b = base / "b";
    ASSERT_EQ(sim("create " + a.string() + " --from " + FIXTURES + "/small.toml").status, 0);
    ASSERT_EQ(sim("create " + b.string() + " --from " + FIXTURES + "/small.toml").status, 0);

    Ran r = sim("diff " + a.string() + " " + b.string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "board-0.prom: same\nboard-b.prom: same\nprom-2.prom: same\nboard-3.prom: same\nprom-4.prom: same\n");

    // Board 11's PROM erased from offset 0x10 on, in a.
    std::vector<unsigned char> erased(PROM_IMAGE_SIZE - 0x10, 0xff);
    poke(a / "board-b.prom", 0x10, erased);
    r = sim("diff " + a.string() + " " + b.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              tools::format("board-0.prom: same\n"
                            "board-b.prom: differs from offset 0x00010\n"
                            "  %s: I/O Type 3  ?????? 255.255.255 65535/255/255 255:255  (no second section)  "
                            "(not valid: the first section's checksum does not hold)\n"
                            "  %s: I/O Type 3  kboot 2.4.3    2003/06/17 10:42  post  2.4.3    2003/06/17 10:42\n"
                            "prom-2.prom: same\nboard-3.prom: same\nprom-4.prom: same\n",
                            a.c_str(), b.c_str()));
    fs::remove(b / "board-3.prom"); // a missing file is the described contents
    EXPECT_EQ(sim("diff " + b.string() + " " + FIXTURES + "/small.toml").status, 0);

    // export by board number, hexadecimal number or file name.
    fs::path out = base / "board-b.bin";
    for (const char* board : {"11", "0xb", "board-b", "board-b.prom"}) {
        fs::remove(out);
        r = sim("export " + a.string() + " " + board + " " + out.string());
        EXPECT_EQ(r.status, 0) << board << ": " << r.err;
        EXPECT_EQ(read_file(out), read_file(a / "board-b.prom")) << board;
    }
    // A file that is there is written over only with --force.
    r = sim("export " + a.string() + " prom-2 " + out.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelvane-sim: " + out.string() + ": exists; --force writes over it\n");
    EXPECT_EQ(read_file(out), read_file(a / "board-b.prom"));
    EXPECT_EQ(sim("export --force " + a.string() + " prom-2 " + out.string()).status, 0);
    EXPECT_EQ(read_file(out), read_file(a / "prom-2.prom"));
    r = sim("export " + a.string() + " 12 " + (base / "twelve.bin").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelvane-sim: no board 12 with a PROM (kelvane-sim show lists them)\n");

    // reset: every PROM back to the description, b's missing file made
    // again, a chip's record of a cut-off operation gone with the old bytes.
    std::ofstream(a / "board-b.chip") << "stale";
    r = sim("reset " + a.string());
    EXPECT_FALSE(fs::exists(a / "board-b.chip"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Reset 5 PROM files of " + a.string() + " to the description's contents.\n");
    EXPECT_EQ(sim("reset " + b.string()).status, 0);
    EXPECT_TRUE(fs::exists(b / "board-3.prom"));
    EXPECT_EQ(sim("diff " + a.string() + " " + b.string()).status, 0);

    // console: nothing before the program ran.
    r = sim("console " + a.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelvane-sim: " + (a / "console.log").string() +
                         ": no console log yet: the program has not run on this folder\n");
    std::ofstream(a / "console.log") << "quarlet0 is /zdv@0,0/quarlet@1e0,0\n";
    r = sim("console " + a.string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "quarlet0 is /zdv@0,0/quarlet@1e0,0\n");

    // Wrong command lines: one line, status 2.
    for (const char* args : {"reset", "diff onlyone", "export a 1", "console", "show --json --frob", "--frob"}) {
        r = sim(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
        EXPECT_EQ(r.err.rfind("kelvane-sim: ", 0), 0u) << args << ": " << r.err;
    }
    r = sim("reset " + (base / "none").string());
    EXPECT_EQ(r.err, "kelvane-sim: " + (base / "none").string() + ": no such machine folder\n");
    r = sim("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("kelvane-sim (kelvane-flash-update) ") + KELVANE_VERSION + "\n");
}

// 512 KiB of binary never go to a terminal: an export to standard output is
// refused when that is one, before a byte is written.
TEST(Commands, ExportRefusesATerminal) {
    int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0) << std::strerror(errno);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const std::string side = ::ptsname(terminal);
    std::vector<std::string> command =
        program_command(KELVANE_SIM_PATH, words("export " + FIXTURES + "/small.toml 0 -"));
    Ran r = run_in_child([&] {
        int fd = ::open(side.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0)
            std::_Exit(99);
        std::vector<char*> argv;
        for (std::string& a : command)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        std::_Exit(98);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelvane-sim: standard output is a terminal; name a file, or send standard output elsewhere\n");
    ASSERT_EQ(::fcntl(terminal, F_SETFL, O_NONBLOCK), 0);
    char byte;
    EXPECT_EQ(::read(terminal, &byte, 1), -1) << "the export wrote to the terminal";
    ::close(terminal);
}

TEST(Show, JsonHasTheDocumentedFields) {
    Ran r = sim("show --json " + FIXTURES + "/small.toml");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string boards =
        "  \"boards\": [\n"
        "    {\"board\": 0, \"type\": \"cpu\", \"prom_file\": \"board-0.prom\", "
        "\"path\": \"/zdv@0,0/quarlet@1e0,0\", \"write_enabled\": true, \"kstat\": \"enabled\", "
        "\"protected_sectors\": [7], \"faults\": [\"byte-wont-program, offsets 0x00100 to 0x001ff, for 2 "
        "operations\"], \"valid\": true, \"reason\": null, \"description\": \"CPU/Memory\", "
        "\"first\": {\"name\": \"kboot\", \"version\": \"3.2.8\", \"date\": \"2001/03/12 16:05\"}, "
        "\"second\": {\"name\": \"post\", \"version\": \"3.2.8\", \"date\": \"2001/03/12 16:05\"}},\n"
        "    {\"board\": 11, \"type\": \"dual-pci\", \"prom_file\": \"board-b.prom\", "
        "\"path\": \"/zdv@b,0/quarlet@1e1,0\", \"write_enabled\": false, \"kstat\": \"unknown\", "
        "\"protected_sectors\": [], \"faults\": [], \"valid\": true, \"reason\": null, "
        "\"description\": \"I/O Type 3\", "
        "\"first\": {\"name\": \"kboot\", \"version\": \"2.4.3\", \"date\": \"2003/06/17 10:42\"}, "
        "\"second\": {\"name\": \"post\", \"version\": \"2.4.3\", \"date\": \"2003/06/17 10:42\"}},\n"
        "    {\"board\": 5, \"type\": \"dual-kort-mivo+\", \"prom_file\": \"prom-2.prom\", "
        "\"path\": \"/zdv@5,0/quarlet@1e2,0\", \"write_enabled\": true, \"kstat\": \"enabled\", "
        "\"protected_sectors\": [], \"faults\": [], \"valid\": false, "
        "\"reason\": \"no magic in the first section's header\", \"first\": null, \"second\": null},\n"
        "    {\"board\": 3, \"type\": null, \"prom_file\": \"board-3.prom\", "
        "\"path\": \"/zdv@3,0/quarlet@1e3,0\", \"write_enabled\": true, \"kstat\": \"enabled\", "
        "\"protected_sectors\": [], \"faults\": [], \"valid\": false, "
        "\"reason\": \"no magic in the second section's header\", \"description\": \"CPU/Memory\", "
        "\"first\": {\"name\": \"KBOOT\", \"version\": \"9.8.7\", \"date\": \"1999/12/31 23:59\"}, "
        "\"second\": null},\n"
        "    {\"board\": null, \"type\": null, \"prom_file\": \"prom-4.prom\", "
        "\"path\": \"/kvprom@1f0,0\", \"write_enabled\": true,";
    EXPECT_NE(r.out.find(boards), std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind("{\n  \"machine\": \"" + FIXTURES +
                              "/small.toml\",\n  \"hardware_class\": \"zim4u\",\n"
                              "  \"platform\": \"VORQ,Ostrel-Server\",\n  \"timing\": \"fast\",\n",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("\"name\": \"ab\\u00ff\""), std::string::npos) << r.out; // bytes outside ASCII escaped
    EXPECT_NE(r.out.find("{\"instance\": 1, \"bsr\": 242433, \"read_fails\": true}"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  \"nvram_customised\": [{\"name\": \"nvramrc\", \"current\": "
                         "\"devalias net1 /zdv@a,0/lanx@1,0\", \"default\": \"\", \"in_report\": true, "
                         "\"left_out\": null}, "
                         "{\"name\": \"oem-banner\", \"current\": \"kort\", \"default\": null, "
                         "\"in_report\": false, \"left_out\": \"no default\"}, "
                         "{\"name\": \"diag-switch?\", \"current\": \"true\", \"default\": \"false\", "
                         "\"in_report\": false, \"left_out\": \"OPROMGETOPT fails for it\"}]\n}\n"),
              std::string::npos)
        << r.out;
}

#ifdef KELVANE_PROGRAM_PATH
// The round trip the front end is for: a folder made, updated by the program,
// and shown with the revisions the program wrote.
TEST(Show, RevisionsTheProgramWrote) {
    fs::path dir = scratch("update") / "m";
    ASSERT_EQ(sim("create " + dir.string()).status, 0);
    Ran update = run(KELVANE_PROGRAM_PATH, "", dir.string(), "y\ny\n");
    ASSERT_EQ(update.status, 0) << update.out << update.err;

    Ran r = sim("show " + dir.string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Machine: " + dir.string() +
                         "\nPlatform: zim4u, VORQ,Ostrel-Server\n\n"
                         "Board  Type             Write      Kstat      PROM revisions\n"
                         "    0  cpu              enabled    enabled    CPU/Memory  KBOOT 3.2.12   2001/06/14 09:30  "
                         "POST  3.2.12   2001/06/14 09:12\n"
                         "    1  mem              enabled    enabled    CPU/Memory  KBOOT 3.2.12   2001/06/14 09:30  "
                         "POST  3.2.12   2001/06/14 09:12\n"
                         "    4  dual-kort        enabled    enabled    I/O Type 1  IOFW  1.8.27   2001/05/30 16:04  "
                         "POST  1.8.27   2001/05/30 15:51\n"
                         "    7  qpt-kort-mivo+   enabled    enabled    I/O Type 5  MIVO  2.0.4    2001/06/01 08:40  "
                         "POST  2.0.4    2001/06/01 08:27\n"
                         "   10  dual-pci         enabled    enabled    I/O Type 3  PCIFW 1.4.9    2001/04/02 11:45  "
                         "POST  1.4.9    2001/04/02 11:20\n"
                         "\n"
                         "Device paths:\n"
                         "  board 0: /zdv@0,0/quarlet@1e0,0\n"
                         "  board 1: /zdv@1,0/quarlet@1e1,0\n"
                         "  board 4: /zdv@4,0/quarlet@1e2,0\n"
                         "  board 7: /zdv@7,0/quarlet@1e3,0\n"
                         "  board 10: /zdv@a,0/quarlet@1e4,0\n"
                         "\n"
                         "Customised NVRAM variables, which the update's report lists:\n"
                         "  boot-device      \"disk1 disk net\" (default: \"disk net\")\n"
                         "  diag-level       \"max\" (default: \"min\")\n"
                         "  nvramrc          \"devalias net1 /zdv@a,0/lanx@1,0\" (default: <null>)\n"
                         "  use-nvramrc?     \"true\" (default: \"false\")\n"
                         "\n"
                         "Customised NVRAM variables that the update's report leaves out:\n"
                         "  oem-logo         <null> (no default)\n");

    // The kernel's messages of that run are the folder's console log: the
    // announcement of each of the five instances the driver attached, each
    // by its own path, the one show gives.
    const std::string attached = sim("console " + dir.string()).out;
    EXPECT_EQ(attached, "quarlet0 is /zdv@0,0/quarlet@1e0,0\n"
                        "quarlet1 is /zdv@1,0/quarlet@1e1,0\n"
                        "quarlet2 is /zdv@4,0/quarlet@1e2,0\n"
                        "quarlet3 is /zdv@7,0/quarlet@1e3,0\n"
                        "quarlet4 is /zdv@a,0/quarlet@1e4,0\n");

    // And the program's second run lists the same revisions as current; its
    // console log replaces the first run's.
    Ran again = run(KELVANE_PROGRAM_PATH, "", dir.string(), "n\n");
    EXPECT_EQ(again.status, 25);
    EXPECT_EQ(sim("console " + dir.string()).out, attached);
    EXPECT_NE(again.out.find("Board  0: CPU/Memory KBOOT 3.2.12 2001/06/14 09:30 POST 3.2.12 2001/06/14 09:12\n"),
              std::string::npos)
        << again.out;
}

// The line of text that begins with prefix; empty when none does.
std::string line_of(const std::string& text, const std::string& prefix) {
    std::size_t at = text.rfind("\n" + prefix);
    at = text.starts_with(prefix) ? 0 : at == std::string::npos ? at : at + 1;
    if (at == std::string::npos)
        return "";
    return text.substr(at, text.find('\n', at) - at);
}

// A PROM left at each stage of an interrupted programming pass (the image's
// bytes up to an offset, the rest erased): the program's listing, and
// kelvane-sim show's table and JSON, judge it alike, by the image format's
// one judgement.
TEST(Show, JudgesAHalfWrittenPromAsTheProgramDoes) {
    struct Case {
        const char* what;
        std::uint32_t written; // bytes of the image in the PROM
        const char* reason;    // null: sound
    };
    const Case cases[] = {
        {"erased", 0, "no magic in the first section's header"},
        {"the first header and a little of its data", 0x100, "the first section's checksum does not hold"},
        {"the first section only", 0x40000, "no magic in the second section's header"},
        {"the second section half-programmed", 0x40100, "the second section's checksum does not hold"},
        {"intact", PROM_IMAGE_SIZE, nullptr},
    };
    fs::path base = scratch("half-written");
    fs::path dir = base / "m", description = base / "one.toml";
    std::ofstream(description) << "[[node]]\nboard = 0\ntype = \"cpu\"\n";
    ASSERT_EQ(sim("create " + dir.string() + " --from " + description.string()).status, 0);
    const std::string image = read_file(dir / "board-0.prom");
    const std::string program_mark = " (checksum not valid: interrupted update?)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = image.substr(0, c.written) + std::string(PROM_IMAGE_SIZE - c.written, '\xff');
        std::ofstream(dir / "board-0.prom", std::ios::binary) << bytes;

        Ran listed = run(KELVANE_PROGRAM_PATH, "", dir.string(), "n\n");
        EXPECT_EQ(listed.status, 25) << listed.err;
        std::string program = line_of(listed.out, "Board  0: ");
        std::string table = line_of(sim("show " + dir.string()).out, "    0  cpu  ");
        std::string json = sim("show --json " + dir.string()).out;
        ASSERT_FALSE(program.empty()) << listed.out;
        ASSERT_FALSE(table.empty());

        if (c.written == 0) {
            EXPECT_TRUE(program.ends_with("(No valid code in this PROM)")) << program;
            EXPECT_TRUE(table.ends_with("(No valid code in this PROM)")) << table;
        } else {
            EXPECT_EQ(program.ends_with(program_mark), c.reason != nullptr) << program;
            EXPECT_EQ(table.find("(not valid: ") != std::string::npos, c.reason != nullptr) << table;
            if (c.reason) {
                EXPECT_TRUE(table.ends_with(std::string("  (not valid: ") + c.reason + ")")) << table;
            }
        }
        std::string verdict = c.reason ? std::string("\"valid\": false, \"reason\": \"") + c.reason + "\""
                                       : "\"valid\": true, \"reason\": null";
        EXPECT_NE(json.find(verdict), std::string::npos) << json;
    }
}

// One file of a folder as looking must leave it: its bytes and its
// modification time, to the nanosecond.
struct FileState {
    std::string bytes;
    std::int64_t mtime_ns;
    bool operator==(const FileState&) const = default;
};

// A file's state as a failed comparison shows it.
void PrintTo(const FileState& f, std::ostream* os) {
    *os << f.bytes.size() << " bytes, modified at " << f.mtime_ns << " ns";
}

// Every file of dir, by name.
std::map<std::string, FileState> folder_state(const fs::path& dir) {
    std::map<std::string, FileState> files;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        struct stat st;
        EXPECT_EQ(::stat(e.path().c_str(), &st), 0) << e.path();
        files[e.path().filename().string()] = {read_file(e.path()),
                                               std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
    }
    return files;
}

// The modes of dir and its files, set to mode (the folder's with the
// search bits too); the old ones back when it goes.
class Modes {
public:
    Modes(const fs::path& dir, fs::perms mode) : dir_(dir) {
        for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
            old_[e.path()] = fs::status(e.path()).permissions();
            fs::permissions(e.path(), mode);
        }
        old_[dir] = fs::status(dir).permissions();
        fs::permissions(dir, mode | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    }
    ~Modes() {
        fs::permissions(dir_, old_[dir_]);
        for (const auto& [path, mode] : old_)
            fs::permissions(path, mode);
    }

private:
    fs::path dir_;
    std::map<fs::path, fs::perms> old_;
};

// What a child says when it cannot make the folder read-only.
const std::string NO_READ_ONLY_MOUNT = "no read-only mount here\n";

// Runs kelvane-sim with args while dir is a folder nobody may write. Made
// read-only (Modes), it keeps out every user's write but the superuser's;
// for the superuser the command runs in a mount namespace of its own, in
// which dir is a read-only bind mount. Where no namespace can be had (the
// superuser without the right to mount), the command runs on the folder as
// it is, real false: then only the folder's unchanged files tell.
Ran sim_on_read_only(const fs::path& dir, const std::string& args, bool& real) {
    Modes modes(dir, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    real = true;
    if (::geteuid() != 0)
        return sim(args);
    Ran r = run_in_child([&] {
        const char* d = dir.c_str();
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(d, d, nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, d, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            std::fputs(NO_READ_ONLY_MOUNT.c_str(), stderr);
            std::_Exit(99);
        }
        Ran in = sim(args);
        std::fwrite(in.out.data(), 1, in.out.size(), stdout);
        std::fwrite(in.err.data(), 1, in.err.size(), stderr);
        std::fflush(nullptr);
        std::_Exit(in.status);
    });
    if (r.status == 99 && r.err == NO_READ_ONLY_MOUNT) {
        real = false;
        return sim(args);
    }
    return r;
}

// A machine folder on which a run of the program was killed by a power cut,
// the chip's operation left in progress: every command that only looks
// (show, show --json, diff, export, console) leaves the folder byte for byte
// and time for time as it was, writable or read-only, and shows the damage
// that the next run of the program then meets, left once.
TEST(Looking, NeverWritesAndShowsWhatTheNextRunMeets) {
    struct Cut {
        const char* what;
        const char* toml; // board 0's power cut
    };
    const Cut cuts[] = {
        {"the erase of sector 0 cut off", "operation = \"erase\"\nfirst = 0\n"},
        {"the programming of the 0x101st byte cut off",
         "operation = \"program\"\nfirst = 0\nlast = 0x7ffff\nnth = 0x101\n"},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.what);
        fs::path base = scratch("looking");
        fs::path dir = base / "m", out = base / "board-0.bin", description = base / "cut.toml";
        std::ofstream(description) << "power-cut-seed = 7\n"
                                      "[[node]]\nboard = 0\ntype = \"cpu\"\n[node.prom]\nversion = \"3.2.8\"\n"
                                      "[[node.prom.power-cut]]\n"
                                   << c.toml << "[[node]]\nboard = 1\ntype = \"dual-pci\"\n";
        ASSERT_EQ(sim("create " + dir.string() + " --from " + description.string()).status, 0);
        Ran cut = run(KELVANE_PROGRAM_PATH, "", dir.string(), "y\ny\n");
        ASSERT_EQ(cut.status, 128 + SIGKILL) << cut.out << cut.err;
        const std::map<std::string, FileState> before = folder_state(dir);
        ASSERT_TRUE(before.count("board-0.chip"));

        const std::string d = dir.string();
        const std::string looks[] = {"show " + d,
                                     "show --json " + d,
                                     "diff " + d + " " + description.string(),
                                     "export " + d + " 0 -",
                                     "export --force " + d + " 0 " + out.string(),
                                     "console " + d};
        std::map<std::string, Ran> seen;
        for (const std::string& args : looks) {
            Ran r = sim(args);
            EXPECT_EQ(r.status, args.starts_with("diff") ? 1 : 0) << args << ": " << r.err;
            EXPECT_EQ(folder_state(dir), before) << args;
            seen[args] = r;
        }
        for (const std::string& args : looks) {
            bool real;
            Ran r = sim_on_read_only(dir, args, real);
            EXPECT_EQ(r.status, seen[args].status) << args << ": " << r.err;
            EXPECT_EQ(r.out, seen[args].out) << args;
            EXPECT_EQ(r.err, seen[args].err) << args;
            EXPECT_EQ(folder_state(dir), before) << args;
            if (!real)
                std::fprintf(stderr, "note: no read-only mount; %s looked at a writable folder\n", args.c_str());
        }

        // What looking showed is the damage, not yet in the file; exported
        // whole, to standard output and to a file alike.
        const std::string exported = seen["export " + d + " 0 -"].out;
        ASSERT_EQ(exported.size(), PROM_IMAGE_SIZE);
        EXPECT_EQ(read_file(out), exported);
        EXPECT_NE(exported, before.at("board-0.prom").bytes);

        // The next run meets it and leaves it in the file, once: the run after
        // and every look show the same.
        for (int i = 0; i < 2; ++i) {
            Ran next = run(KELVANE_PROGRAM_PATH, "", d, "n\n");
            EXPECT_EQ(next.status, 25) << next.out << next.err;
            EXPECT_EQ(read_file(dir / "board-0.prom"), exported);
        }
        EXPECT_EQ(sim("show " + d).out, seen["show " + d].out);
        EXPECT_EQ(sim("export " + d + " 0 -").out, exported);
    }
}
#endif

} // namespace
