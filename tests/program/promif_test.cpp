// Device-tree access and board enumeration, each over a small described tree.
#include "platform/host.h"
#include "program/promif.h"
#include "program/util.h"
#include "sim/board/clock.h"
#include "sim/description/description.h"
#include "sim/runtime.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

void boot(const std::string& toml) {
    sim::boot(sim::parse_description(toml, "fixture.toml"));
}

class Promif : public testing::Test {
protected:
    // The ASSERT returns from this helper only, so a test body still runs on after a failed open.
    void open_tree(const std::string& toml) {
        boot(toml);
        ASSERT_EQ(promopen(KVH_O_RDONLY), 0);
    }
    // Runs after a failed assertion too, so the next test can boot its own machine.
    void TearDown() override { sim::halt(); }
};

// A node's "name", read through the program's getprop.
std::string current_name() {
    // getprop takes no node: it reads from the one last reached by child, next or SearchLevel. The
    // buffer starts zeroed and its last byte is held back, so the result is terminated even if the
    // value fills the capacity.
    char buf[BOARD_CELL_SIZE] = {};
    EXPECT_EQ(getprop("name", buf, sizeof buf - 1), 0);
    return buf;
}

// The longer, upper-case and shorter names come before "zdv", so a comparison by prefix or without
// regard to case would stop at the wrong node.
constexpr const char* LEVEL = R"(
[[node]]
name = "zdvx"
[[node]]
name = "ZDV"
[[node]]
name = "zd"
[[node]]
name = "zdv"
[[node]]
name = "last"
props = { n = 7, s = "seven", long = { text = "y", repeat = 300 } }
)";

TEST_F(Promif, SearchLevelMatchesWholeNamesExactly) {
    open_tree(LEVEL);
    pnode_t zdv = SearchLevel(0, "zdv");
    ASSERT_NE(zdv, 0);
    EXPECT_EQ(current_name(), "zdv");
    EXPECT_EQ(SearchLevel(0, "zdvx"), child(0)); // the first node below the root
    EXPECT_EQ(SearchLevel(0, "nothing"), 0);
    // From the last node the search finds nothing, although "zdv" lies earlier on the same level:
    // it does not wrap round.
    pnode_t last = next(zdv);
    EXPECT_EQ(SearchLevel(last, "zdv"), 0); // the current node, last on its level
}

TEST_F(Promif, GetpropCopiesValuesAndKeepsToTheCapacity) {
    open_tree(LEVEL);
    SearchLevel(0, "last");
    int n = -1;
    EXPECT_EQ(getprop("n", &n, sizeof n), 0);
    EXPECT_EQ(n, 7);
    char s[16];
    // The filler shows how many bytes were written: "seven" and its NUL take six, and the two
    // after them must still be Z.
    std::memset(s, 'Z', sizeof s);
    EXPECT_EQ(getprop("s", s, sizeof s), 0);
    EXPECT_EQ(std::memcmp(s, "seven\0ZZ", 8), 0); // the NUL comes with the value
    char missing[4] = {'a', 'b', 'c', 'd'};
    // A missing property also returns 0 and leaves the buffer alone. A caller can tell it from a
    // present one only by what it put into the buffer beforehand.
    EXPECT_EQ(getprop("absent", missing, sizeof missing), 0);
    EXPECT_EQ(std::memcmp(missing, "abcd", 4), 0);
    unsigned char cut[BOARD_CELL_SIZE + 8];
    std::memset(cut, 0xAB, sizeof cut);
    // The value has 300 characters, more than the capacity. The copy is cut there without a NUL,
    // so callers must reserve and clear the last byte themselves.
    EXPECT_EQ(getprop("long", cut, BOARD_CELL_SIZE - 1), 0);
    for (int i = 0; i < BOARD_CELL_SIZE - 1; ++i)
        ASSERT_EQ(cut[i], 'y') << i;
    for (std::size_t i = BOARD_CELL_SIZE - 1; i < sizeof cut; ++i)
        ASSERT_EQ(cut[i], 0xAB) << i; // nothing past the capacity
}

TEST_F(Promif, FailedRequestsAreReportedAndEndTheLevel) {
    open_tree(R"(
[[node]]
name = "a"
props = { p = 1 }
[[node]]
name = "b"
[faults]
request = [{ request = "OPROMNEXT", argument = "a" }, { request = "OPROMGETPROP", argument = "p", error = "EIO" }]
)");
    // Diagnostics show only the part after the last slash. The name is kept as a pointer, and a
    // literal stays valid for as long as it is needed.
    setprogname("/usr/platform/bin/flash-update");
    testing::internal::CaptureStderr();
    pnode_t a = child(0);
    // A failed next returns 0, the same answer as at the end of a level; only the message on
    // standard error tells them apart.
    EXPECT_EQ(next(a), 0);
    int p = 42;
    EXPECT_EQ(getprop("p", &p, sizeof p), 1);
    EXPECT_EQ(p, 42);
    EXPECT_EQ(SearchLevel(0, "b"), 0); // the failed next ends the search
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "flash-update: OPROMNEXT: Input/output error\n"
                                                      "flash-update: OPROMGETPROP: Input/output error\n"
                                                      "flash-update: OPROMNEXT: Input/output error\n");
    // The name is state of the whole process; clearing it keeps the flash-update prefix out of
    // later tests' messages.
    setprogname("");
}

TEST(PromopenTest, WaitsASecondPerBusyAnswerAndSaysSoOnce) {
    boot("[faults]\nopenprom-busy = 3\n");
    std::uint64_t before = sim::clock().now();
    testing::internal::CaptureStderr();
    EXPECT_EQ(promopen(KVH_O_RDONLY), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "/dev/openprom is busy; trying again every second for up to 30 seconds.\n");
    // Three busy answers cost three pauses of one second, 3,000,000,000 ns on the simulated clock,
    // so the test itself need not wait.
    EXPECT_EQ(sim::clock().now() - before, 3'000'000'000u);
    EXPECT_GE(prom_fd, 0);
    promclose();
    sim::halt();
}

TEST(PromopenDeathTest, ABusyAnswerForGoodEndsTheProcessAfterTheBound) {
    // Far more busy answers than the 30-second bound allows, so the bound is what ends the wait.
    boot("[faults]\nopenprom-busy = 1000000\n");
    EXPECT_EXIT(promopen(KVH_O_RDONLY), testing::ExitedWithCode(1),
                "^/dev/openprom is busy; trying again every second for up to 30 seconds.\n"
                "/dev/openprom is still busy after 30 seconds; giving up before anything is written.\n$");
    sim::halt();
}

// ENXIO is the one open error here that comes back to the caller, silently and with prom_fd at -1;
// the next test shows another error ending the process.
TEST(PromopenTest, NoSuchDeviceIsMinusOneWithoutMessage) {
    boot("[faults]\nopenprom-error = \"ENXIO\"\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(promopen(KVH_O_RDONLY), -1);
    EXPECT_EQ(prom_fd, -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    sim::halt();
}

TEST(PromopenDeathTest, OtherOpenErrorsEndTheProcess) {
    boot("[faults]\nopenprom-error = \"EACCES\"\n");
    EXPECT_EXIT(promopen(KVH_O_RDONLY), testing::ExitedWithCode(1), "^cannot open /dev/openprom: Permission denied\n$");
    sim::halt();
}

TEST(PromopenDeathTest, CloseErrorEndsTheProcess) {
    boot("");
    // No such descriptor is open, so the close fails with EBADF. promclose takes the descriptor
    // from this global.
    prom_fd = 99;
    EXPECT_EXIT(promclose(), testing::ExitedWithCode(1), "^close error on /dev/openprom: Bad file descriptor\n$");
    sim::halt();
}

TEST(PromopenDeathTest, FailedNameReadEndsTheSearch) {
    boot("[[node]]\nname = \"a\"\n[faults]\nrequest = [{ request = \"OPROMGETPROP\", argument = \"name\" }]\n");
    ASSERT_EQ(promopen(KVH_O_RDONLY), 0);
    // Unlike a failed next, a failed name read ends the process. The second error text stands on a
    // line of its own because "getprop failed" carries its own line break and the text is appended
    // after it.
    EXPECT_EXIT(SearchLevel(0, "zdv"), testing::ExitedWithCode(1),
                "^OPROMGETPROP: Input/output error\ngetprop failed\n: Input/output error\n"
                "  \\(reading the name of a node of /dev/openprom during board enumeration\\)\n$");
    sim::halt();
}

// One board as a walk reports it.
struct Found {
    int board;
    std::string path, model, type, version;
    bool operator==(const Found&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show boards in failed
// comparisons.
void PrintTo(const Found& f, std::ostream* os) {
    *os << "{" << f.board << " " << f.path << " '" << f.model << "' '" << f.type << "' '" << f.version << "'}";
}

// The six cells, with guard bytes behind each string so a write past a cell shows.
struct Cells {
    pnode_t node = 0;
    // A value no test machine uses, so a board cell that was not written can be recognised.
    int board = 1234;
    char path[BOARD_CELL_SIZE + 8], model[BOARD_CELL_SIZE + 8], type[BOARD_CELL_SIZE + 8], version[BOARD_CELL_SIZE + 8];
    Cells() {
        for (char* c : {path, model, type, version}) {
            std::memset(c, '#', BOARD_CELL_SIZE + 8);
            // Ends the filler inside the cell, so that even an untouched cell can be read as a
            // string.
            c[BOARD_CELL_SIZE - 1] = '\0';
        }
    }
    bool guards_intact() const {
        for (const char* c : {path, model, type, version})
            for (int i = BOARD_CELL_SIZE; i < BOARD_CELL_SIZE + 8; ++i)
                if (c[i] != '#')
                    return false;
        return true;
    }
    // Copies the strings, because the next FindKvProm call writes into the same cells.
    Found found() const { return Found{board, path, model, type, version}; }
};

// Walks the described machine's boards as the update procedure does.
std::vector<Found> walk(const std::string& toml, Cells& cells) {
    boot(toml);
    EXPECT_EQ(promopen(KVH_O_RDONLY), 0);
    std::vector<Found> out;
    // FindKvProm continues from the node it left in the cells, so node must be 0 at the start and
    // unchanged between calls. It returns 0 both at the end of the tree and at a board it cannot
    // complete; after the first, node is 0 again, while a board that stopped the walk leaves its
    // node there.
    while (FindKvProm(&cells.node, &cells.board, cells.path, cells.model, cells.type, cells.version) != 0)
        out.push_back(cells.found());
    promclose();
    EXPECT_TRUE(cells.guards_intact());
    return out;
}

class Enumeration : public testing::Test {
protected:
    void TearDown() override { sim::halt(); }
    Cells cells;
};

TEST_F(Enumeration, NoBoardsLeavesTheCellsAlone) {
    EXPECT_TRUE(walk("[[node]]\nname = \"packages\"\n[[node]]\nname = \"zdv-like\"\n", cells).empty());
    EXPECT_EQ(cells.node, 0);
    EXPECT_EQ(cells.board, 1234);
    EXPECT_EQ(cells.path[0], '#');
}

TEST_F(Enumeration, BoardsInTreeOrderPastNodesBetweenThem) {
    std::vector<Found> got = walk(R"(
[[node]]
name = "packages"
[[node]]
board = 10
type = "dual-pci"
model = "m10"
version = "v10"
[[node]]
name = "ckb"
[[node]]
board = 2
type = "cpu"
model = "m2"
version = "v2"
)",
                                  cells);
    EXPECT_EQ(got, (std::vector<Found>{{10, "/dev/quarlet:a", "m10", "dual-pci", "v10"},
                                       {2, "/dev/quarlet:2", "m2", "cpu", "v2"}}));
    EXPECT_EQ(cells.node, 0);
}

// The first node has no board# at all and the second has -1; both fall back to portid, giving 5
// and 7. The 99 must not show up anywhere.
TEST_F(Enumeration, PortIdStandsInForAMissingOrMinusOneBoardNumber) {
    std::vector<Found> got = walk(R"(
[[node]]
board = 99
omit = ["board#"]
portid = 5
type = "cpu"
model = "m"
version = "v"
[[node]]
board = -1
portid = 7
type = "qpt-kort"
model = "m"
version = "v"
)",
                                  cells);
    EXPECT_EQ(
        got, (std::vector<Found>{{5, "/dev/quarlet:5", "m", "cpu", "v"}, {7, "/dev/quarlet:7", "m", "qpt-kort", "v"}}));
}

// With neither number usable the walk stops at this board, strings emptied and board at -1, and
// never gets to board 3 behind it.
TEST_F(Enumeration, BoardWithoutAnyNumberEndsTheWalk) {
    std::vector<Found> got = walk(R"(
[[node]]
board = -1
type = "cpu"
[[node]]
board = 3
type = "cpu"
)",
                                  cells);
    EXPECT_TRUE(got.empty());
    EXPECT_NE(cells.node, 0);
    EXPECT_EQ(cells.found(), (Found{-1, "", "", "", ""}));
}

// Board 4 has a child, but not the one searched for. Its number, path and type are already in the
// cells when the search fails, so the cells can hold a board that was not reported. Board 6 is not
// reached.
TEST_F(Enumeration, BoardWithoutQuarletChildEndsTheWalk) {
    testing::internal::CaptureStderr();
    std::vector<Found> got = walk(R"(
[[node]]
board = 1
type = "cpu"
model = "m"
version = "v"
[[node]]
board = 4
type = "dual-kort"
quarlet = false
  [[node.child]]
  name = "lanx"
[[node]]
board = 6
type = "cpu"
)",
                                  cells);
    testing::internal::GetCapturedStderr(); // model and version are asked of no current node
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(cells.board, 4);
    EXPECT_STREQ(cells.path, "/dev/quarlet:4");
    EXPECT_STREQ(cells.type, "dual-kort");
    EXPECT_NE(cells.node, 0);
}

// Without children, child yields 0, and SearchLevel takes 0 to mean the top level. No quarlet is
// found there either, so the walk ends.
TEST_F(Enumeration, ChildlessBoardSearchesTheTopLevelForQuarlet) {
    testing::internal::CaptureStderr();
    std::vector<Found> got = walk("[[node]]\nboard = 4\ntype = \"cpu\"\nquarlet = false\n", cells);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(cells.board, 4);
}

// The first board's model must be empty and not the "not-this" of its lanx child. The second lacks
// type and version, while the cells still hold "dual-kort" and "v" from the first, so the cells
// must be cleared for each board.
TEST_F(Enumeration, QuarletNotFirstChildAndMissingProperties) {
    std::vector<Found> got = walk(R"(
[[node]]
board = 2
type = "dual-kort"
quarlet-position = 2
omit = ["model"]
version = "v"
  [[node.child]]
  name = "lanx"
  props = { model = "not-this" }
  [[node.child]]
  name = "kort"
[[node]]
board = 3
type = "cpu"
omit = ["board-type", "version"]
model = "m"
)",
                                  cells);
    EXPECT_EQ(got,
              (std::vector<Found>{{2, "/dev/quarlet:2", "", "dual-kort", "v"}, {3, "/dev/quarlet:3", "m", "", ""}}));
}

TEST_F(Enumeration, OverLongStringsAreCutAtTheCell) {
    std::vector<Found> got = walk(R"(
[[node]]
board = 1
type = "cpu"
props = { "board-type" = { text = "t", repeat = 400 } }
model = "mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm"
prom = { image = "cpu" }
)",
                                  cells);
    ASSERT_EQ(got.size(), 1u);
    // 256 characters and the NUL fill the cell exactly; walk has already checked that the guard
    // bytes behind it are untouched.
    EXPECT_EQ(got[0].model, std::string(256, 'm'));
    EXPECT_EQ(got[0].type, std::string(256, 't'));
}

TEST_F(Enumeration, TheDefaultMachine) {
    // The default machine comes as a finished description, not as text, so this test repeats the
    // loop of walk instead of calling it.
    sim::boot(sim::default_machine());
    ASSERT_EQ(promopen(KVH_O_RDONLY), 0);
    std::vector<int> boards;
    while (FindKvProm(&cells.node, &cells.board, cells.path, cells.model, cells.type, cells.version) != 0)
        boards.push_back(cells.board);
    promclose();
    EXPECT_EQ(boards, (std::vector<int>{0, 1, 4, 7, 10}));
}

} // namespace
