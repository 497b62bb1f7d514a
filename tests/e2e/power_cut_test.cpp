// Power cuts: the program killed (SIGKILL) in the middle of an erase or of
// programming a byte, on a machine folder. The folder keeps the chip's
// operation in progress; loaded again it holds the sector partly erased or
// the byte partly programmed, the same bits for the same seed; and a re-run
// of the program updates every board to its carried image.
#include "sim/description/description.h"
#include "sim/description/machine_folder.h"
#include "tests/e2e/kill_update.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

constexpr std::size_t SECTOR = 0x10000;
constexpr int KILLED = 128 + SIGKILL;

Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes carried_image(const std::string& type) {
    return read_bytes(fs::path(KELVANE_CARRIED_IMAGE_DIR) / (type + ".img"));
}

// Boards 0 (cpu, at an old revision so its PROM differs from the carried
// image) and 1 (dual-pci) in a folder of their own; board 1's prom table
// gets cut.
class PowerCut : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kelvane-cut-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    void machine(const std::string& cut, const fs::path& folder) {
        std::ofstream(folder / "machine.toml")
            << "power-cut-seed = 7\n"
               "[[node]]\nboard = 0\ntype = \"cpu\"\nprom = { version = \"3.2.8\" }\n"
               "[[node]]\nboard = 1\ntype = \"dual-pci\"\n[node.prom]\nversion = \"1.4.2\"\n"
            << cut;
        sim::load_machine_folder(folder.string()); // makes the PROM files
    }

    ProgramRun run(const std::function<void(const std::string&, int)>& on_output = {}) const {
        return run_program(KELVANE_PROGRAM, {},
                           {.input = "y\ny\n",
                            .env = {{"KELVANE_MACHINE", folder_.string()}, {"LC_ALL", "C"}, {"LANGUAGE", ""}},
                            .on_output = on_output});
    }

    // The re-run after a cut updates both boards, whatever the cut left.
    void expect_recovery() const {
        ProgramRun again = run();
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(read_bytes(folder_ / "board-0.prom") == carried_image("cpu"));
        EXPECT_TRUE(read_bytes(folder_ / "board-1.prom") == carried_image("dual-pci"));
    }

    Bytes prom(int board) const { return read_bytes(folder_ / ("board-" + std::to_string(board) + ".prom")); }

    fs::path folder_;
};

TEST_F(PowerCut, MidEraseLeavesTheSectorPartlyErasedAndTheReRunRecovers) {
    machine("[[node.prom.power-cut]]\noperation = \"erase\"\nfirst = 2\n", folder_);
    Bytes old = prom(1);
    ProgramRun r = run();
    ASSERT_EQ(r.status, KILLED) << r.err;
    EXPECT_TRUE(prom(0) == carried_image("cpu")); // updated before the cut

    // What the killed run left: sectors 0 and 1 erased, sector 2 still as it
    // was, its erase in progress in the record.
    Bytes killed = prom(1);
    EXPECT_TRUE(std::all_of(killed.begin(), killed.begin() + 2 * SECTOR, [](unsigned char b) { return b == 0xFF; }));
    EXPECT_TRUE(std::equal(killed.begin() + 2 * SECTOR, killed.end(), old.begin() + 2 * SECTOR));

    // A copy of the folder as the cut left it, with another seed.
    fs::path other = folder_.string() + "-other";
    fs::copy(folder_, other);
    std::string toml;
    {
        std::ifstream in(other / "machine.toml");
        toml.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::ofstream(other / "machine.toml") << "power-cut-seed = 8" << toml.substr(toml.find('\n'));

    // Loaded, sector 2 is partly erased: bits have risen to 1, never fallen,
    // and neither its old data nor erased; the rest is as the run left it.
    sim::load_machine_folder(folder_.string());
    Bytes cut = prom(1);
    std::size_t risen = 0, erased = 0;
    for (std::size_t o = 2 * SECTOR; o < 3 * SECTOR; ++o) {
        ASSERT_EQ(cut[o] & killed[o], killed[o]) << o;
        risen += cut[o] != killed[o];
        erased += cut[o] == 0xFF;
    }
    EXPECT_GT(risen, SECTOR / 4);
    EXPECT_LT(erased, SECTOR);
    EXPECT_TRUE(std::equal(cut.begin(), cut.begin() + 2 * SECTOR, killed.begin()));
    EXPECT_TRUE(std::equal(cut.begin() + 3 * SECTOR, cut.end(), killed.begin() + 3 * SECTOR));

    // The operation is over: loading again changes nothing. The same seed
    // leaves the same bits (loaded once more from a copy), another seed others.
    sim::load_machine_folder(folder_.string());
    EXPECT_TRUE(prom(1) == cut);
    sim::load_machine_folder(other.string());
    Bytes other_cut = read_bytes(other / "board-1.prom");
    EXPECT_FALSE(other_cut == cut);
    EXPECT_TRUE(std::equal(other_cut.begin(), other_cut.begin() + 2 * SECTOR, killed.begin()));
    fs::remove_all(other);

    // The cut has struck this folder once; the re-run goes through.
    expect_recovery();
}

TEST_F(PowerCut, MidProgramLeavesTheBytePartlyProgrammedAndTheReRunRecovers) {
    // The 0x100th byte programmed on board 1: its header is written by then.
    machine("[[node.prom.power-cut]]\noperation = \"program\"\nfirst = 0\nlast = 0x7ffff\nnth = 0x101\n", folder_);
    ProgramRun r = run();
    ASSERT_EQ(r.status, KILLED) << r.err;
    Bytes killed = prom(1);
    Bytes want = carried_image("dual-pci");
    EXPECT_TRUE(std::equal(killed.begin(), killed.begin() + 0x100, want.begin()));
    EXPECT_EQ(killed[0x100], 0xFF); // the byte being programmed: erased as the run left it
    sim::load_machine_folder(folder_.string());
    Bytes cut = prom(1);
    // Partly programmed: only bits the data clears have been cleared.
    EXPECT_EQ(cut[0x100] & want[0x100], want[0x100]);
    cut[0x100] = 0xFF;
    EXPECT_TRUE(cut == killed);
    expect_recovery();
}

TEST_F(PowerCut, KilledFromOutsideWhileProgrammingTheReRunRecovers) {
    machine("", folder_);
    bool sent = false;
    // Half way through programming the second board.
    ProgramRun r = run(kill_while_programming(1, sent));
    ASSERT_TRUE(sent);
    EXPECT_EQ(r.status, KILLED);
    EXPECT_FALSE(prom(1) == carried_image("dual-pci"));
    expect_recovery();
}

} // namespace
