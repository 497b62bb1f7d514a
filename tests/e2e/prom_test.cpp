// kelvane-prom as a process on small machine folders: its listing and JSON
// document byte for byte, save, verify and restore round trips (a board
// restored after a killed update holds its saved copy byte for byte), every
// refusal with the PROMs untouched, and its command line.
#include "sim/description/machine_folder.h"
#include "tests/e2e/kill_update.h"
#include "tests/support/child_process.h"
#include "tools/format.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
using tools::format;

// A flash PROM here is 0x80000 bytes, 524288 in decimal, the figure the refusal texts print. An
// erased PROM is this many bytes of 0xFF, and one byte more makes the file that is refused as too
// long.
constexpr std::size_t PROM_SIZE = 0x80000;

// A path that cannot be opened gives an empty vector and no error, so a missing file and an empty
// one look the same to the caller.
Bytes prom_file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The stream buffer iterators take the bytes raw; formatted extraction would skip those that
    // look like white space and break a comparison of binary images.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& bytes) {
    // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
    // the file before the next program run reads it. A file already there is truncated first.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Goes through the byte reader, so a text is compared exactly as it lies on the disk, line ends
// included.
std::string prom_file_text(const fs::path& path) {
    Bytes b = prom_file_bytes(path);
    return std::string(b.begin(), b.end());
}

// The expected side of the comparisons: the image of a board type is the file named after that
// type in the directory the build passes in.
Bytes carried_prom_image(const std::string& type) {
    return prom_file_bytes(fs::path(KELVANE_CARRIED_IMAGE_DIR) / (type + ".img"));
}

// What this system's own cksum(1) says of a file: "CRC LENGTH". Started
// directly, not under a cross build's emulator: it is this machine's.
std::string system_cksum(const fs::path& file) {
    ProgramRun r = run_in_child([&] {
        ::execlp("cksum", "cksum", file.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, r.out.find(' ', r.out.find(' ') + 1));
}

// The update's texts that a restore shares.
std::string step_lines(int pass) {
    // A finished step shows 32 dots. That is four for each of the eight 64 KiB sectors of a PROM,
    // which is also why a pass that fails at sector 3 shows twelve.
    std::string dots(32, '.');
    // The pass number stands at the front of all four lines, so step_lines(1) expects a restore
    // whose first pass went through whole. The headings are padded to one width to line the dots
    // up.
    return format("%d Erasing           %s Done.\n%d Verifying Erase   %s Done.\n"
                  "%d Programming       %s Done.\n%d Verifying Program %s Done.\n",
                  pass, dots.c_str(), pass, dots.c_str(), pass, dots.c_str(), pass, dots.c_str());
}

// A machine folder of its own for each test, its PROM files made before the
// program runs and kept to compare afterwards.
class Prom : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place with characters that make the name unique, so it
        // needs this writable string and not a literal. If it fails, the assertion ends SetUp and
        // the test body does not run.
        std::string pattern = (fs::temp_directory_path() / "kelvane-prom-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        dir_ = pattern;
        // The machine folder lies one level below dir_, so copies and image files a test puts into
        // dir_ stay out of the folder the program loads and proms() scans.
        folder_ = dir_ / "machine";
        fs::create_directory(folder_);
    }

    void TearDown() override {
        // The overload that takes an error code does not throw on a failed removal, so cleaning up
        // cannot fail a test that passed.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Writes the description (files it names go into the folder first) and
    // makes its PROM files.
    void machine(const std::string& toml, const std::map<std::string, Bytes>& files = {}) {
        for (const auto& [name, bytes] : files)
            write_file(folder_ / name, bytes);
        // The unnamed stream is closed at the end of this statement. Loading the folder on the
        // next line needs the whole description on the disk.
        std::ofstream(folder_ / "machine.toml") << toml;
        sim::load_machine_folder(folder_.string()); // creates the PROM files; released at once
        // Taken after the load has made the PROM files and before any program runs, so before_ is
        // the starting state a test can compare with or expect a restore to bring back.
        before_ = proms();
    }

    // Every PROM file of the folder and its bytes.
    std::map<std::string, Bytes> proms() const {
        // Keyed by file name, so comparing two of these maps catches a PROM file added or gone as
        // well as one whose bytes changed.
        std::map<std::string, Bytes> found;
        for (const auto& entry : fs::directory_iterator(folder_))
            if (entry.path().extension() == ".prom")
                found[entry.path().filename().string()] = prom_file_bytes(entry.path());
        return found;
    }

    // PROM files carry the board number in hexadecimal, while the saved copies carry it in
    // decimal: board 10 is board-a.prom in the machine folder and board-10.img in a copy.
    Bytes prom(int board) const {
        return prom_file_bytes(folder_ / format("board-%x.prom", static_cast<unsigned>(board)));
    }

    // Splits line into the arguments of kelvane-prom, so a test writes its command as one string.
    // With the default input the program meets the end of its standard input at once, which the
    // restore question takes as a no. The C locale keeps the messages in the wording the tests
    // compare.
    ProgramRun run(const std::string& line, const std::string& input = "",
                   const std::function<void(const std::string&, int)>& on_output = {}) const {
        return run_program(KELVANE_PROM_PROGRAM, words(line),
                           {.input = input,
                            .env = {{"KELVANE_MACHINE", folder_.string()},
                                    {"LC_ALL", "C"},
                                    {"LANGUAGE", ""},
                                    {"KELVANE_CONSOLE", "0"}},
                            .on_output = on_output});
    }

    // The update, answered y twice.
    ProgramRun update(const std::function<void(const std::string&, int)>& on_output = {}) const {
        // Runs on the same machine folder as run(), so the PROMs this leaves are the ones the next
        // list, verify or restore sees. The watcher, when given, gets the output so far and the
        // process id, which is how a test kills the update half way.
        return run_program(KELVANE_PROGRAM, {},
                           {.input = "y\ny\n",
                            .env = {{"KELVANE_MACHINE", folder_.string()}, {"LC_ALL", "C"}, {"LANGUAGE", ""}},
                            .on_output = on_output});
    }

    fs::path dir_;    // everything of the test: the folder and the copies
    fs::path folder_; // the machine folder
    // The PROM files as machine() left them, by file name such as board-4.prom. A lookup with
    // operator[] of a name that is not there adds an empty entry, so tests must use the
    // hexadecimal name.
    std::map<std::string, Bytes> before_;
};

// The machine of the listing: a board for every action, and PROMs of every
// kind of health.
const char* const EVERY_ACTION = R"(
[[node]]
board = 0
type = "cpu"
[[node]]
board = 1
type = "cpu"
prom = { file = "carried-cpu.img" }
[[node]]
board = 2
type = "dual-kort"
write-enabled = false
[[node]]
board = 3
type = "qpt-kort"
prom = { file = "half.img" }
[[node]]
board = 5
type = "xyl-kort"
prom = { image = "dual-pci" }
[[node]]
board = 6
type = "mem"
prom = { erased = true }
[[node]]
board = 5
type = "dual-pci"
)";

// The files it names: the carried cpu image, and what an update of a
// qpt-kort board cut off in its programming pass leaves (the first 128 KiB
// of the image, erased bytes after them).
std::map<std::string, Bytes> every_action_files() {
    Bytes half = carried_prom_image("qpt-kort");
    // Erasing from 0x20000 on keeps the first header readable but cuts its data short, and takes
    // the second section away altogether. The listing therefore names the first section of board
    // 3, gives null for the second and reports both checksums as false.
    std::fill(half.begin() + 0x20000, half.end(), 0xFF);
    return {{"carried-cpu.img", carried_prom_image("cpu")}, {"half.img", half}};
}

// The boards show that the action does not rest on version and date alone. Board 3 has the same
// first version and date as its carried image but broken checksums, and is to be updated; board 2
// differs from its image, but its write enable is off and decides. Board 5 has no image for its
// type, and the last board repeats number 5.
TEST_F(Prom, ListJsonNamesEveryBoardAndWhatAnUpdateWouldDo) {
    machine(EVERY_ACTION, every_action_files());
    ProgramRun r = run("list --json");
    // The path follows the position in the machine and the device follows the board number: the
    // two boards 5 are at 1e4 and 1e6 but share /dev/quarlet:5. Since that device reaches the
    // first of them, the second has null for everything that would be read from the board, while
    // its carried image, known from the type, is still given.
    EXPECT_EQ(r.out, R"({"platform": "VORQ,Ostrel-Server",
 "boards": [
    {"board": 0, "type": "cpu", "path": "/zdv/quarlet@1e0,0", "device": "/dev/quarlet:0",
     "current": {"first": {"name": "kboot", "version": "3.2.11", "date": "2003/06/17 10:42"}, "second": {"name": "post", "version": "3.2.11", "date": "2003/06/17 10:42"}},
     "checksums": {"first": true, "second": true},
     "write_enabled": true,
     "carried": {"first": {"name": "KBOOT", "version": "3.2.12", "date": "2001/06/14 09:30"}, "second": {"name": "POST", "version": "3.2.12", "date": "2001/06/14 09:12"}},
     "action": "update"},
    {"board": 1, "type": "cpu", "path": "/zdv/quarlet@1e1,0", "device": "/dev/quarlet:1",
     "current": {"first": {"name": "KBOOT", "version": "3.2.12", "date": "2001/06/14 09:30"}, "second": {"name": "POST", "version": "3.2.12", "date": "2001/06/14 09:12"}},
     "checksums": {"first": true, "second": true},
     "write_enabled": true,
     "carried": {"first": {"name": "KBOOT", "version": "3.2.12", "date": "2001/06/14 09:30"}, "second": {"name": "POST", "version": "3.2.12", "date": "2001/06/14 09:12"}},
     "action": "current"},
    {"board": 2, "type": "dual-kort", "path": "/zdv/quarlet@1e2,0", "device": "/dev/quarlet:2",
     "current": {"first": {"name": "kboot", "version": "2.4.3", "date": "2003/06/17 10:42"}, "second": {"name": "post", "version": "2.4.3", "date": "2003/06/17 10:42"}},
     "checksums": {"first": true, "second": true},
     "write_enabled": false,
     "carried": {"first": {"name": "IOFW", "version": "1.8.27", "date": "2001/05/30 16:04"}, "second": {"name": "POST", "version": "1.8.27", "date": "2001/05/30 15:51"}},
     "action": "write-protected"},
    {"board": 3, "type": "qpt-kort", "path": "/zdv/quarlet@1e3,0", "device": "/dev/quarlet:3",
     "current": {"first": {"name": "IOFW", "version": "1.8.27", "date": "2001/05/30 16:10"}, "second": null},
     "checksums": {"first": false, "second": false},
     "write_enabled": true,
     "carried": {"first": {"name": "IOFW", "version": "1.8.27", "date": "2001/05/30 16:10"}, "second": {"name": "POST", "version": "1.8.27", "date": "2001/05/30 15:58"}},
     "action": "update"},
    {"board": 5, "type": "xyl-kort", "path": "/zdv/quarlet@1e4,0", "device": "/dev/quarlet:5",
     "current": {"first": {"name": "kboot", "version": "2.4.3", "date": "2003/06/17 10:42"}, "second": {"name": "post", "version": "2.4.3", "date": "2003/06/17 10:42"}},
     "checksums": {"first": true, "second": true},
     "write_enabled": true,
     "carried": null,
     "action": "no-image"},
    {"board": 6, "type": "mem", "path": "/zdv/quarlet@1e5,0", "device": "/dev/quarlet:6",
     "current": null,
     "checksums": {"first": false, "second": false},
     "write_enabled": true,
     "carried": {"first": {"name": "KBOOT", "version": "3.2.12", "date": "2001/06/14 09:30"}, "second": {"name": "POST", "version": "3.2.12", "date": "2001/06/14 09:12"}},
     "action": "update"},
    {"board": 5, "type": "dual-pci", "path": "/zdv/quarlet@1e6,0", "device": "/dev/quarlet:5",
     "current": null,
     "checksums": null,
     "write_enabled": null,
     "carried": {"first": {"name": "PCIFW", "version": "1.4.9", "date": "2001/04/02 11:45"}, "second": {"name": "POST", "version": "1.4.9", "date": "2001/04/02 11:20"}},
     "action": "duplicate"}
 ]}
)");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(proms(), before_) << "a listing wrote a PROM";
}

TEST_F(Prom, ListShowsTheSameForAReader) {
    // The same machine as in the JSON test, so the two forms of the listing are held to the same
    // facts. A change to EVERY_ACTION has to be carried into both expected texts.
    machine(EVERY_ACTION, every_action_files());
    ProgramRun r = run("list");
    // What is null in the JSON becomes words here: "no second section", "no valid code", "no image
    // for its type". The repeated board 5 has one "Not read" line in place of its PROM, checksum
    // and write enable lines. An empty line parts the boards, with none after the last.
    EXPECT_EQ(r.out, "Board 0 (cpu): /zdv/quarlet@1e0,0, /dev/quarlet:0\n"
                     "  In its PROM:  kboot 3.2.11 2003/06/17 10:42, post 3.2.11 2003/06/17 10:42\n"
                     "  Checksums:    both sections hold\n"
                     "  Write enable: on\n"
                     "  Carried:      KBOOT 3.2.12 2001/06/14 09:30, POST 3.2.12 2001/06/14 09:12\n"
                     "  Update:       writes the carried image\n"
                     "\n"
                     "Board 1 (cpu): /zdv/quarlet@1e1,0, /dev/quarlet:1\n"
                     "  In its PROM:  KBOOT 3.2.12 2001/06/14 09:30, POST 3.2.12 2001/06/14 09:12\n"
                     "  Checksums:    both sections hold\n"
                     "  Write enable: on\n"
                     "  Carried:      KBOOT 3.2.12 2001/06/14 09:30, POST 3.2.12 2001/06/14 09:12\n"
                     "  Update:       none needed, it holds the carried image\n"
                     "\n"
                     "Board 2 (dual-kort): /zdv/quarlet@1e2,0, /dev/quarlet:2\n"
                     "  In its PROM:  kboot 2.4.3 2003/06/17 10:42, post 2.4.3 2003/06/17 10:42\n"
                     "  Checksums:    both sections hold\n"
                     "  Write enable: off, the board is write-protected\n"
                     "  Carried:      IOFW 1.8.27 2001/05/30 16:04, POST 1.8.27 2001/05/30 15:51\n"
                     "  Update:       fails on it, the board is write-protected\n"
                     "\n"
                     "Board 3 (qpt-kort): /zdv/quarlet@1e3,0, /dev/quarlet:3\n"
                     "  In its PROM:  IOFW 1.8.27 2001/05/30 16:10, no second section\n"
                     "  Checksums:    neither section holds\n"
                     "  Write enable: on\n"
                     "  Carried:      IOFW 1.8.27 2001/05/30 16:10, POST 1.8.27 2001/05/30 15:58\n"
                     "  Update:       writes the carried image\n"
                     "\n"
                     "Board 5 (xyl-kort): /zdv/quarlet@1e4,0, /dev/quarlet:5\n"
                     "  In its PROM:  kboot 2.4.3 2003/06/17 10:42, post 2.4.3 2003/06/17 10:42\n"
                     "  Checksums:    both sections hold\n"
                     "  Write enable: on\n"
                     "  Carried:      no image for its type\n"
                     "  Update:       passes it over, no image is carried for its type\n"
                     "\n"
                     "Board 6 (mem): /zdv/quarlet@1e5,0, /dev/quarlet:6\n"
                     "  In its PROM:  no valid code\n"
                     "  Checksums:    neither section holds\n"
                     "  Write enable: on\n"
                     "  Carried:      KBOOT 3.2.12 2001/06/14 09:30, POST 3.2.12 2001/06/14 09:12\n"
                     "  Update:       writes the carried image\n"
                     "\n"
                     "Board 5 (dual-pci): /zdv/quarlet@1e6,0, /dev/quarlet:5\n"
                     "  Not read:     the board at /zdv/quarlet@1e4,0 has the same number, and the one device "
                     "reaches that board\n"
                     "  Carried:      PCIFW 1.4.9 2001/04/02 11:45, POST 1.4.9 2001/04/02 11:20\n"
                     "  Update:       passes it over, an earlier board has its number\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Prom, ADeviceTreeStringIsEscapedInTheDocument) {
    // A quote, a backslash, a tab and the two bytes of a UTF-8 letter in a
    // board's type: each byte outside printable ASCII as \u00XX.
    machine("[[node]]\nboard = 0\ntype = \"x\\\"y\\\\z\\t\\u00E9\"\nprom = { image = \"cpu\" }\n");
    ProgramRun r = run("list --json");
    EXPECT_NE(r.out.find(R"("type": "x\"y\\z\u0009\u00c3\u00a9",)"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
}

TEST_F(Prom, AWalkThatEndsEarlyListsTheBoardsBeforeItWithStatusOne) {
    // Board 2 has no quarlet node, so the walk stops there. Board 4 is sound in itself and serves
    // to show that nothing after the stop is listed.
    machine("[[node]]\nboard = 0\ntype = \"cpu\"\n[[node]]\nboard = 2\ntype = \"cpu\"\nquarlet = false\n"
            "[[node]]\nboard = 4\ntype = \"cpu\"\n");
    ProgramRun r = run("list --json");
    EXPECT_NE(r.out.find("\"board\": 0,"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"board\": 4,"), std::string::npos) << r.out;
    // The two property reads of the search that ran off the board's level
    // fail, as in the update's walk.
    const std::string failed_read = std::string("kelvane-prom: OPROMGETPROP: ") + std::strerror(EINVAL) + "\n";
    // Standard error holds the two failed reads first and then the line that names the board where
    // the walk ended. The boards found before it still go to standard output, so a caller has to
    // look at the status to learn that the list is short.
    EXPECT_EQ(r.err, failed_read + failed_read +
                         "Board enumeration ended at board 2 (/dev/quarlet:2): its node has no flash PROM node "
                         "\"quarlet\". Boards beyond it were not reached.\n");
    EXPECT_EQ(r.status, 1);
}

// The round trip of the issue: a copy of every board, the update, the
// update verified, one board put back, the copies compared again.
TEST_F(Prom, SaveUpdateVerifyRestoreOneBoardAndVerifyTheCopies) {
    // Board 10 is here for its number: its device and PROM file write it in hexadecimal, its
    // messages and its copy in decimal, and a mix-up of the two would show.
    machine("[[node]]\nboard = 0\ntype = \"cpu\"\n[[node]]\nboard = 4\ntype = \"dual-kort\"\n"
            "[[node]]\nboard = 10\ntype = \"dual-pci\"\n");
    fs::path copy = dir_ / "copy";
    const std::string c = copy.string();
    // The test does not create the copy folder, so save has to make it.
    ProgramRun saved = run("save " + c);
    EXPECT_EQ(saved.out,
              ("Board 0 (cpu): saved to " + c + "/board-0.img\nBoard 4 (dual-kort): saved to " + c +
               "/board-4.img\nBoard 10 (dual-pci): saved to " + c + "/board-10.img\nSaved 3 boards to " + c + ".\n"));
    EXPECT_EQ(saved.err, "");
    ASSERT_EQ(saved.status, 0);
    EXPECT_EQ(proms(), before_) << "a save wrote a PROM";
    for (int board : {0, 4, 10})
        EXPECT_TRUE(prom_file_bytes(copy / format("board-%d.img", board)) == prom(board)) << board;

    // The update comes after the save and before the restore: the copies hold the old code and the
    // PROMs now the carried images, so a restore that did nothing could not pass.
    ProgramRun updated = update();
    ASSERT_EQ(updated.status, 0) << updated.err;

    // Without a folder, verify compares each board with the image carried for its type; with one,
    // as further down, it compares with the saved copies.
    ProgramRun verified = run("verify");
    EXPECT_EQ(verified.out, "Board 0 (cpu): the same as the carried image\n"
                            "Board 4 (dual-kort): the same as the carried image\n"
                            "Board 10 (dual-pci): the same as the carried image\n");
    EXPECT_EQ(verified.status, 0) << verified.err;

    std::string file = (copy / "board-4.img").string();
    ProgramRun restored = run("restore --yes 4 " + file);
    EXPECT_EQ(restored.out, "\nRestoring Board 4: Type 'dual-kort' (PromID=1a4) from " + file + "\n" + step_lines(1) +
                                "Board 4 was restored from " + file + ".\n");
    EXPECT_EQ(restored.err, "");
    EXPECT_EQ(restored.status, 0);
    // The comparison is with the bytes kept before the save, not with the copy, so it covers both
    // directions at once: a copy saved wrong and restored faithfully would fail here.
    EXPECT_TRUE(prom(4) == before_["board-4.prom"]) << "board 4 is not its saved copy";
    EXPECT_TRUE(prom(0) == carried_prom_image("cpu") && prom(10) == carried_prom_image("dual-pci"))
        << "another board was written";

    // An old board and the carried image differ first in the first header's
    // data length (bytes 4 to 7).
    ProgramRun against = run("verify " + copy.string());
    // After the restore board 4 alone matches its copy. The other two still hold the carried
    // images, so they differ from theirs, and one differing board is enough for status 1. A
    // difference is a result and not an error, so it is told on standard output and standard error
    // stays empty.
    EXPECT_EQ(against.out,
              ("Board 0 (cpu): differs from " + c +
               "/board-0.img, first at offset 0x6\nBoard 4 (dual-kort): the same as " + c +
               "/board-4.img\nBoard 10 (dual-pci): differs from " + c + "/board-10.img, first at offset 0x5\n"));
    EXPECT_EQ(against.err, "");
    EXPECT_EQ(against.status, 1);
}

TEST_F(Prom, TheManifestNamesEveryBoardAndItsCopy) {
    machine("[[node]]\nboard = 1\ntype = \"mem\"\n[[node]]\nboard = 3\ntype = \"qpt-kort\"\n"
            "prom = { erased = true }\n[[node]]\nboard = 3\ntype = \"dual-pci\"\n");
    fs::path copy = dir_ / "copy";
    ProgramRun r = run("save " + copy.string());
    // The second board 3 cannot be reached: not saved, and the status says so.
    EXPECT_EQ(r.err, "kelvane-prom: board 3 at /zdv/quarlet@1e2,0 is not saved: the board at /zdv/quarlet@1e1,0 has "
                     "the same number, and the one device /dev/quarlet:3 reaches that board\n");
    EXPECT_EQ(r.status, 1);
    std::string manifest = prom_file_text(copy / "manifest.json");
    // The time of the save, UTC, at its place; the rest as written.
    std::size_t at = manifest.find("\"saved\": \"");
    ASSERT_NE(at, std::string::npos) << manifest;
    std::string time = manifest.substr(at + 10, 20);
    EXPECT_TRUE(time.size() == 20 && time[4] == '-' && time[10] == 'T' && time[19] == 'Z') << time;
    manifest.replace(at + 10, 20, "TIME");
    // Each copy's length and checksum, as cksum(1) gives them for its file.
    for (const char* name : {"board-1.img", "board-3.img"}) {
        const std::string entry = std::string("\"file\": \"") + name + "\", \"size\": ", sum = ", \"cksum\": ";
        std::size_t size_at = manifest.find(entry);
        ASSERT_NE(size_at, std::string::npos) << name;
        size_at += entry.size();
        std::size_t sum_at = manifest.find(sum, size_at), end = manifest.find('}', size_at);
        ASSERT_LT(sum_at, end) << name;
        EXPECT_EQ(manifest.substr(sum_at + sum.size(), end - sum_at - sum.size()) + " " +
                      manifest.substr(size_at, sum_at - size_at),
                  system_cksum(copy / name))
            << name;
        manifest.replace(size_at, end - size_at, "SIZE, \"cksum\": SUM");
    }
    EXPECT_EQ(manifest, R"({"platform": "VORQ,Ostrel-Server",
 "saved": "TIME",
 "boards": [
    {"board": 1, "type": "mem", "path": "/zdv/quarlet@1e0,0", "device": "/dev/quarlet:1",
     "current": {"first": {"name": "kboot", "version": "3.2.11", "date": "2003/06/17 10:42"}, "second": {"name": "post", "version": "3.2.11", "date": "2003/06/17 10:42"}},
     "checksums": {"first": true, "second": true},
     "file": "board-1.img", "size": SIZE, "cksum": SUM},
    {"board": 3, "type": "qpt-kort", "path": "/zdv/quarlet@1e1,0", "device": "/dev/quarlet:3",
     "current": null,
     "checksums": {"first": false, "second": false},
     "file": "board-3.img", "size": SIZE, "cksum": SUM},
    {"board": 3, "type": "dual-pci", "path": "/zdv/quarlet@1e2,0", "device": "/dev/quarlet:3",
     "current": null,
     "checksums": null,
     "file": null}
 ]}
)");
    EXPECT_TRUE(prom_file_bytes(copy / "board-3.img") == Bytes(PROM_SIZE, 0xFF));
}

TEST_F(Prom, ASecondSaveIntoTheSameFolderWritesNothingOverTheCopies) {
    machine("[[node]]\nboard = 0\ntype = \"cpu\"\n");
    fs::path copy = dir_ / "copy";
    ASSERT_EQ(run("save " + copy.string()).status, 0);
    Bytes kept = prom_file_bytes(copy / "board-0.img");
    std::string manifest = prom_file_text(copy / "manifest.json");
    // The update changes the PROM between the two saves. Without it a second save that wrote over
    // the copy would write the same bytes, and the test could not tell.
    ASSERT_EQ(update().status, 0);

    ProgramRun again = run("save " + copy.string());
    EXPECT_EQ(again.out, "");
    // The refusal comes from the file that already exists, not from the folder: the first board's
    // copy cannot be created, and the save ends there with no board reported on standard output.
    EXPECT_EQ(again.err,
              "kelvane-prom: cannot write " + (copy / "board-0.img").string() + ": " + std::strerror(EEXIST) + "\n");
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(prom_file_bytes(copy / "board-0.img") == kept) << "the copy kept before the update was written over";
    EXPECT_EQ(prom_file_text(copy / "manifest.json"), manifest);
}

TEST_F(Prom, ABoardRestoredAfterAKilledUpdateHoldsItsSavedCopy) {
    // Board 0 starts at an old version, so its PROM differs from the carried image and the update
    // has to write it before it comes to board 1.
    machine("[[node]]\nboard = 0\ntype = \"cpu\"\nprom = { version = \"3.2.8\" }\n"
            "[[node]]\nboard = 1\ntype = \"dual-pci\"\n");
    fs::path copy = dir_ / "copy";
    const std::string c = copy.string();
    ASSERT_EQ(run("save " + c).status, 0);

    // The update killed half way through programming board 1: its PROM
    // holds neither its old code nor the new.
    bool sent = false;
    // The watcher keeps a reference to sent, so the variable has to outlive the run. The assertion
    // on it proves that the kill was really sent and that the update did not just finish first.
    ProgramRun killed = update(kill_while_programming(1, sent));
    ASSERT_TRUE(sent);
    // A process ended by a signal is reported as 128 plus the signal's number, 137 for SIGKILL.
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    ASSERT_FALSE(prom(1) == before_["board-1.prom"]);
    ASSERT_FALSE(prom(1) == carried_prom_image("dual-pci"));

    std::string file = (copy / "board-1.img").string();
    ProgramRun restored = run("restore --yes 1 " + file);
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_TRUE(prom(1) == prom_file_bytes(file)) << "board 1 is not its saved copy byte for byte";
    EXPECT_TRUE(prom(1) == before_["board-1.prom"]);
    EXPECT_TRUE(prom(0) == carried_prom_image("cpu")) << "the board updated before the kill was written";

    // Board 1 is back at its copy, but board 0 keeps the update it got before the kill, so verify
    // still ends with status 1.
    ProgramRun against = run("verify " + copy.string());
    EXPECT_EQ(against.out,
              ("Board 0 (cpu): differs from " + c +
               "/board-0.img, first at offset 0x6\nBoard 1 (dual-pci): the same as " + c + "/board-1.img\n"));
    EXPECT_EQ(against.status, 1);
}

// verify DIR holds every board against the save's manifest before it
// compares its copy: each board that disagrees is named on a line of its
// own, the others compared as ever.
TEST_F(Prom, VerifyHoldsEveryCopyAgainstTheManifest) {
    machine("[[node]]\nboard = 0\ntype = \"cpu\"\n[[node]]\nboard = 4\ntype = \"dual-kort\"\n");
    struct Case {
        const char* name;
        std::function<void(const fs::path& copy, std::string& manifest)> edit;
        const char* board_0; // the boards' lines, %s the folder of the copy
        const char* board_4;
        const char* after; // the lines after them
    };
    const char* const same_0 = "Board 0 (cpu): the same as %s/board-0.img\n";
    const char* const same_4 = "Board 4 (dual-kort): the same as %s/board-4.img\n";
    auto replace = [](std::string& text, const std::string& what, const std::string& by) {
        std::size_t at = text.find(what);
        ASSERT_NE(at, std::string::npos) << what;
        text.replace(at, what.size(), by);
    };
    const Case cases[] = {
        {"a board retyped",
         [&](const fs::path&, std::string& m) {
             replace(m, "\"board\": 4, \"type\": \"dual-kort\"", "\"board\": 4, \"type\": \"qpt-kort\"");
         },
         same_0, "Board 4 (dual-kort): not verified, the manifest gives it the type qpt-kort\n", ""},
        {"a board left out",
         [](const fs::path&, std::string& m) {
             // Board 4's entry is the last.
             std::size_t from = m.find(",\n    {\"board\": 4,"), to = m.find("\n ]}");
             ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
             m.erase(from, to - from);
         },
         same_0, "Board 4 (dual-kort): not verified, the manifest names no copy of it\n", ""},
        {"a board added",
         [&](const fs::path&, std::string& m) {
             replace(m, "\"boards\": [",
                     "\"boards\": [\n    {\"board\": 9, \"type\": \"cpu\", \"file\": \"board-9.img\", "
                     "\"size\": 524288, \"cksum\": 1},");
         },
         same_0, same_4, "Board 9 (cpu): in the manifest, but not on this machine\n"},
        {"a copy altered",
         [](const fs::path& copy, std::string&) {
             Bytes b = prom_file_bytes(copy / "board-0.img");
             b[0x1234] ^= 1;
             write_file(copy / "board-0.img", b);
         },
         "Board 0 (cpu): not verified, %s/board-0.img does not match the checksum in the manifest\n", same_4, ""},
        {"a copy missing", [](const fs::path& copy, std::string&) { fs::remove(copy / "board-4.img"); }, same_0,
         "Board 4 (dual-kort): not verified, cannot read %s/board-4.img: No such file or directory\n", ""},
        {"a copy cut short", [](const fs::path& copy, std::string&) { fs::resize_file(copy / "board-4.img", 1000); },
         same_0, "Board 4 (dual-kort): not verified, %s/board-4.img is 1000 bytes, not the 524288 of a PROM\n", ""},
        {"a copy that is a folder",
         [](const fs::path& copy, std::string&) {
             fs::remove(copy / "board-4.img");
             fs::create_directory(copy / "board-4.img");
         },
         same_0, "Board 4 (dual-kort): not verified, %s/board-4.img is a folder, not a regular file\n", ""},
        {"a size changed",
         [&](const fs::path&, std::string& m) {
             replace(m, "\"file\": \"board-4.img\", \"size\": 524288", "\"file\": \"board-4.img\", \"size\": 1000");
         },
         same_0,
         "Board 4 (dual-kort): not verified, the manifest gives its copy 1000 bytes, not the 524288 of a PROM\n", ""},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path copy = dir_ / format("copy-%d", round++);
        ASSERT_EQ(run("save " + copy.string()).status, 0);
        std::string manifest = prom_file_text(copy / "manifest.json");
        c.edit(copy, manifest);
        write_file(copy / "manifest.json", Bytes(manifest.begin(), manifest.end()));
        ProgramRun r = run("verify " + copy.string());
        const char* d = copy.c_str();
        EXPECT_EQ(r.out, format(c.board_0, d) + format(c.board_4, d) + c.after);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
    }
}

// A folder that cannot stand for a save is one line on standard error, and
// nothing is compared.
TEST_F(Prom, VerifyRefusesAFolderThatIsNoWholeSave) {
    machine("[[node]]\nboard = 0\ntype = \"cpu\"\n");
    fs::path copy = dir_ / "copy";
    ASSERT_EQ(run("save " + copy.string()).status, 0);
    const std::string manifest = prom_file_text(copy / "manifest.json");
    const std::string c = copy.string(), m = (copy / "manifest.json").string();
    // The same manifest without a checksum, as no save writes one.
    std::string without_sum = manifest;
    std::size_t sum_at = without_sum.find(", \"cksum\": ");
    ASSERT_NE(sum_at, std::string::npos);
    without_sum.erase(sum_at, without_sum.find('}', sum_at) - sum_at);
    struct Case {
        const char* name;
        std::string dir;
        std::string manifest; // written first; empty: none
        std::string err;
    };
    const Case cases[] = {
        {"no folder", (dir_ / "none").string(), "",
         "cannot read the folder " + (dir_ / "none").string() + ": No such file or directory\n"},
        {"no manifest", c, "", c + " holds no manifest.json: it is not a save, or an incomplete one\n"},
        {"not JSON of a manifest", c, "{\"boards\": 4}",
         m + " is not a manifest as kelvane-prom save writes it (at byte 11)\n"},
        {"a copy without its checksum", c, without_sum,
         m + format(" is not a manifest as kelvane-prom save writes it (at byte %zu)\n",
                    without_sum.find("\"size\": 524288}") + 15)}, // just after the entry
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove(copy / "manifest.json");
        if (!k.manifest.empty())
            write_file(copy / "manifest.json", Bytes(k.manifest.begin(), k.manifest.end()));
        ProgramRun r = run("verify " + k.dir);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "kelvane-prom: " + k.err);
        EXPECT_EQ(r.status, 1);
    }
}

// A board that shares its number with an earlier one cannot be reached, and
// its line says so, against the carried image and against a copy alike.
TEST_F(Prom, VerifyGivesABoardThatSharesItsNumberItsLine) {
    machine("[[node]]\nboard = 5\ntype = \"dual-pci\"\n[[node]]\nboard = 5\ntype = \"dual-pci\"\n");
    fs::path copy = dir_ / "copy";
    ASSERT_EQ(run("save " + copy.string()).status, 1); // the second board 5 is not saved
    const std::string shared = "Board 5 (dual-pci): not verified, the board at /zdv/quarlet@1e0,0 has the same number, "
                               "and the one device /dev/quarlet:5 reaches that board\n";
    ProgramRun carried = run("verify");
    EXPECT_EQ(carried.out, "Board 5 (dual-pci): differs from the carried image, first at offset 0x5\n" + shared);
    EXPECT_EQ(carried.err, "");
    EXPECT_EQ(carried.status, 1);
    ProgramRun against = run("verify " + copy.string());
    EXPECT_EQ(against.out, "Board 5 (dual-pci): the same as " + copy.string() + "/board-5.img\n" + shared);
    EXPECT_EQ(against.err, "");
    EXPECT_EQ(against.status, 1);
}

TEST_F(Prom, TheQuestionShowsBothSidesAndOnlyAYesRestores) {
    machine("[[node]]\nboard = 2\ntype = \"qpt-kort\"\n");
    std::string file = (dir_ / "qpt-kort.img").string();
    write_file(file, carried_prom_image("qpt-kort"));
    std::string question = "Board 2 (qpt-kort) holds kboot 2.4.3 2003/06/17 10:42, post 2.4.3 2003/06/17 10:42.\n"
                           "The copy " +
                           file +
                           " holds IOFW 1.8.27 2001/05/30 16:10, POST 1.8.27 2001/05/30 15:58.\n"
                           "Restore board 2 from " +
                           file + "? y/[n] : ";
    // In turn a plain no, the end of input, an empty line and a y after a space. All four decline,
    // while "yes" below is accepted: letters after the y do no harm, but a space before it does.
    for (const char* no : {"n\n", "", "\n", " y\n"}) {
        ProgramRun r = run("restore 2 " + file, no);
        EXPECT_EQ(r.out, question) << no;
        EXPECT_EQ(r.err, "") << no;
        // Declining has a status of its own, 25, which a script can tell from a failure (1) and
        // from a wrong command line (2).
        EXPECT_EQ(r.status, 25) << no;
        EXPECT_EQ(proms(), before_) << "declined with '" << no << "', a PROM was written";
    }
    // Uses the same machine as the declined runs, which is possible because the loop has shown
    // that they left the PROMs as they were.
    ProgramRun yes = run("restore 2 " + file, "yes\n");
    EXPECT_EQ(yes.out, question + "\nRestoring Board 2: Type 'qpt-kort' (PromID=1a4) from " + file + "\n" +
                           step_lines(1) + "Board 2 was restored from " + file + ".\n");
    EXPECT_EQ(yes.status, 0) << yes.err;
    EXPECT_TRUE(prom(2) == carried_prom_image("qpt-kort"));
}

TEST_F(Prom, TerminalSignalsDoNotStopARestore) {
    machine("[[node]]\nboard = 0\ntype = \"cpu\"\n");
    std::string file = (dir_ / "cpu.img").string();
    write_file(file, carried_prom_image("cpu"));
    bool sent = false;
    ProgramRun r = run("restore --yes 0 " + file, "", [&](const std::string& out, int pid) {
        // The watcher is called again as output grows; sent makes the signals go out once. Waiting
        // for "Programming" puts them after the erase, when the PROM holds neither its old code
        // nor the new.
        if (sent || out.find("Programming") == std::string::npos)
            return;
        sent = true;
        // Each of these ends a process by default, so a restore that left one of them at its
        // default would be cut off with the PROM half written. SIGKILL is not among them, as no
        // process can catch or ignore it.
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ})
            EXPECT_EQ(kill(pid, sig), 0) << strsignal(sig);
    });
    ASSERT_TRUE(sent);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(prom(0) == carried_prom_image("cpu"));
}

// What is no regular file is neither opened nor read: a FIFO nobody writes
// and a device that never ends are refused at once, as a folder is, before
// the question, and nothing is written.
TEST_F(Prom, ARestoreRefusesWhatIsNoRegularFileAtOnce) {
    machine("[[node]]\nboard = 0\ntype = \"cpu\"\n");
    fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const std::pair<std::string, const char*> cases[] = {
        {fifo.string(), "a FIFO"}, {"/dev/zero", "a device"}, {dir_.string(), "a folder"}};
    for (const auto& [file, kind] : cases) {
        ProgramRun r = run("restore 0 " + file, "y\n");
        EXPECT_EQ(r.out, "") << file;
        EXPECT_EQ(r.err, "kelvane-prom: " + file + " is " + kind + ", not a regular file; nothing is written\n");
        EXPECT_EQ(r.status, 1) << file;
        EXPECT_EQ(proms(), before_) << file;
    }
}

TEST_F(Prom, ARestoreThatNeverPassesIsLeftAfterTheBound) {
    // The fault makes sector 3 fail at every erase, so no number of passes can succeed and the
    // restore has to give up by itself.
    machine("[[node]]\nboard = 0\ntype = \"cpu\"\n  [[node.prom.fault]]\n  kind = \"sector-wont-erase\"\n"
            "  first = 3\n");
    std::string file = (dir_ / "cpu.img").string();
    write_file(file, carried_prom_image("cpu"));
    ProgramRun r = run("restore --yes 0 " + file);
    // Each pass fails at the erase of sector 3, after the dots of sectors 0 to 2.
    std::string passes;
    // Five passes are the bound. Each stops at the failed erase, without verifying or programming,
    // and the next begins again from sector 0, so the expected output is five lines that differ in
    // the pass number.
    for (int pass = 1; pass <= 5; ++pass)
        passes += format("%d Erasing           ............Failed.\n", pass);
    EXPECT_EQ(r.out, "\nRestoring Board 0: Type 'cpu' (PromID=1a4) from " + file + "\n" + passes);
    // Sectors 0 to 2 have been erased by now, so the old code is gone. That is why the message
    // warns against a power cycle besides reporting the failure.
    EXPECT_EQ(r.err, "Board 0 was not restored: the restore failed 5 passes in a row. Its PROM may hold no valid "
                     "code; do not power-cycle the system before it is restored or updated.\n");
    EXPECT_EQ(r.status, 1);
}

// ---- Refusals: nothing is written ---------------------------------------------

struct Refusal {
    // Becomes the last part of the test's name, so it has to be unique in the suite and made of
    // letters and digits.
    const char* name;
    const char* board;           // the command's board operand
    // A function and not the bytes themselves, so an image is read when its test runs and not
    // while the suite is registered. An empty function (no file at all) is a different case from
    // one that returns no bytes (a file of length 0).
    std::function<Bytes()> file; // the file's bytes; empty function: no file
    // Used as a format string with the path as its one argument, so a literal percent sign would
    // have to be doubled. The leading program name is left out, since the test adds it.
    const char* err;             // standard error, %s the file's path
    int status;
};

// googletest finds this overload by the argument's type and shows the case's name in a failure, in
// place of a dump of the struct's bytes.
void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

// Takes the machine folder and its helpers from Prom and the case from googletest's parameter
// interface, so a refusal test has run() and before_ like the other tests.
class RestoreRefusals : public Prom, public testing::WithParamInterface<Refusal> {};

// Board 0 cpu, board 2 write-protected dual-kort, two boards 5.
const char* const REFUSAL_MACHINE = "[[node]]\nboard = 0\ntype = \"cpu\"\n"
                                    "[[node]]\nboard = 2\ntype = \"dual-kort\"\nwrite-enabled = false\n"
                                    "[[node]]\nboard = 5\ntype = \"dual-pci\"\n"
                                    "[[node]]\nboard = 5\ntype = \"dual-pci\"\n";

TEST_P(RestoreRefusals, WriteNothing) {
    const Refusal& c = GetParam();
    machine(REFUSAL_MACHINE);
    fs::path file = dir_ / "copy.img";
    if (c.file)
        write_file(file, c.file());
    // With --yes no question is asked, so the empty standard output below also shows that the
    // refusal comes before the first restoring line.
    ProgramRun r = run(format("restore --yes %s %s", c.board, file.c_str()));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kelvane-prom: " + format(c.err, file.c_str()));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(proms(), before_) << "a refused restore wrote a PROM";
}

// Takes the image by value, so the caller's bytes stay as they are. The offset is not checked and
// has to lie inside the image.
Bytes with_byte(Bytes b, std::size_t offset, unsigned char value) {
    b[offset] = value;
    return b;
}

// In the cases about the board the file is a sound image, and in those about the file the board
// exists and can be written, so one reason at a time leads to the refusal. The checksum cases flip
// the lowest bit of one byte with ^ 1, which changes the byte whatever its value is. Without the
// file check, the erased and the damaged image would pass for their right length.
INSTANTIATE_TEST_SUITE_P(
    Prom, RestoreRefusals,
    testing::Values(
        Refusal{"NoFile", "0", {}, "cannot read %s: No such file or directory; nothing is written\n", 1},
        Refusal{"ShortFile", "0",
                [] {
                    Bytes b = carried_prom_image("cpu");
                    return Bytes(b.begin(), b.begin() + 1000);
                },
                "%s is 1000 bytes, not the 524288 of a PROM; nothing is written\n", 1},
        Refusal{"EmptyFile", "0", [] { return Bytes(); },
                "%s is 0 bytes, not the 524288 of a PROM; nothing is written\n", 1},
        Refusal{"LongFile", "0", [] { return Bytes(PROM_SIZE + 1, 0xFF); },
                "%s is 524289 bytes, not the 524288 of a PROM; nothing is written\n", 1},
        Refusal{"Erased", "0", [] { return Bytes(PROM_SIZE, 0xFF); }, "%s holds no valid code; nothing is written\n",
                1},
        // A byte of the first section's data, and one of the second's.
        Refusal{"FirstChecksum", "0",
                [] { return with_byte(carried_prom_image("cpu"), 0x1000, carried_prom_image("cpu")[0x1000] ^ 1); },
                "the checksums of %s do not hold; nothing is written\n", 1},
        Refusal{"SecondChecksum", "0",
                [] { return with_byte(carried_prom_image("cpu"), 0x41000, carried_prom_image("cpu")[0x41000] ^ 1); },
                "the checksums of %s do not hold; nothing is written\n", 1},
        Refusal{"OtherType", "0", [] { return carried_prom_image("dual-pci"); },
                "%s is an image for dual-pci boards, not for board 0 of type cpu; nothing is written\n", 1},
        Refusal{"NoSuchBoard", "7", [] { return carried_prom_image("cpu"); },
                "there is no board 7; nothing is written\n", 1},
        Refusal{"WriteProtected", "2", [] { return carried_prom_image("dual-kort"); },
                "board 2 is write-protected; set its write enable first; nothing is written\n", 1},
        Refusal{"SharedNumber", "5", [] { return carried_prom_image("dual-pci"); },
                "2 boards have the number 5, and its one device /dev/quarlet:5 cannot tell them apart; nothing is "
                "written\n",
                1}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// ---- The command line ---------------------------------------------------------

struct Usage {
    const char* name;
    // Split into arguments like any other command; the empty line stands for a call with no
    // arguments.
    const char* line;
    const char* err;
};

void PrintTo(const Usage& c, std::ostream* os) {
    *os << c.name;
}

class PromCommandLine : public Prom, public testing::WithParamInterface<Usage> {};

// The machine is of a platform that gets "Wrong platform/architecture." and status 1 from a sound
// command. Status 2 and the usage error therefore prove that the arguments are judged first.
TEST_P(PromCommandLine, IsRefusedWithStatusTwoBeforeTheMachineIsLookedAt) {
    const Usage& c = GetParam();
    // A machine the program refuses: only the command line is judged.
    machine("platform = \"VORQ,Ostrel-Workstation\"\n[[node]]\nboard = 0\ntype = \"cpu\"\n");
    ProgramRun r = run(c.line);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("kelvane-prom: ") + c.err);
    EXPECT_EQ(r.status, 2);
}

// Board numbers are read as decimal, so 0xa is refused although device names use hexadecimal. A
// leading minus makes an argument an option, which is why -1 is reported as an unknown option and
// not as a bad number.
INSTANTIATE_TEST_SUITE_P(
    Prom, PromCommandLine,
    testing::Values(Usage{"NoCommand", "",
                          "no command given; the commands are list, save, verify and restore (kelvane-prom --help)\n"},
                    Usage{"UnknownCommand", "backup /tmp/x",
                          "unknown command 'backup'; the commands are list, save, verify and restore\n"},
                    Usage{"UnknownOption", "list --yes", "list: unknown option '--yes'\n"},
                    Usage{"JsonIsListsOnly", "verify --json", "verify: unknown option '--json'\n"},
                    Usage{"ListOperand", "list boards", "list takes no operand\n"},
                    Usage{"SaveWithoutFolder", "save", "save takes one folder\n"},
                    Usage{"SaveTwoFolders", "save a b", "save takes one folder\n"},
                    Usage{"VerifyTwoFolders", "verify a b", "verify takes at most one folder\n"},
                    Usage{"RestoreOneOperand", "restore 1", "restore takes a board number and a file\n"},
                    Usage{"RestoreThreeOperands", "restore --yes 1 a b", "restore takes a board number and a file\n"},
                    Usage{"BoardInHexadecimal", "restore 0xa copy.img", "restore: '0xa' is not a board number\n"},
                    Usage{"NegativeBoard", "restore -1 copy.img", "restore: unknown option '-1'\n"}),
    [](const testing::TestParamInfo<Usage>& info) { return std::string(info.param.name); });

TEST_F(Prom, HelpShowsTheFourCommandsAndVersionTheVersion) {
    machine("[[node]]\nboard = 0\ntype = \"cpu\"\n");
    const std::string usage = "Usage: kelvane-prom list [--json]\n"
                              "       kelvane-prom save DIR\n"
                              "       kelvane-prom verify [DIR]\n"
                              "       kelvane-prom restore [--yes] BOARD FILE\n"
                              "       kelvane-prom --help | --version\n"
                              "Lists, saves, verifies and restores the flash PROMs of the system boards.\n";
    for (const char* line : {"--help", "-h", "restore --help"}) {
        ProgramRun r = run(line);
        EXPECT_EQ(r.out, usage) << line;
        EXPECT_EQ(r.status, 0) << line;
    }
    // As kelvane-sim and kelvane-mkimage say theirs.
    ProgramRun r = run("--version");
    EXPECT_EQ(r.out, std::string("kelvane-prom (kelvane-flash-update) ") + KELVANE_VERSION + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// A machine the simulated server cannot use is told under the name of the
// program that was started, with status 2.
TEST_F(Prom, AnUnusableMachineIsToldUnderTheProgramsName) {
    const std::string none = (dir_ / "none").string(), empty = dir_.string();
    struct Program {
        const char* path;
        const char* name;
        std::vector<std::string> args;
    };
    for (const Program& p : {Program{KELVANE_PROM_PROGRAM, "kelvane-prom", {"list"}},
                             Program{KELVANE_PROGRAM, "kelvane-flash-update", {}}}) {
        const auto& [program, name, args] = p;
        for (const auto& [machine, what] :
             {std::pair{none, ": no such description file or machine folder (KELVANE_MACHINE)\n"},
              std::pair{empty, ": not a machine folder (no machine.toml); make one with kelvane-sim create\n"}}) {
            ProgramRun r = run_program(program, args, {.env = {{"KELVANE_MACHINE", machine}}});
            EXPECT_EQ(r.out, "") << name;
            EXPECT_EQ(r.err, std::string(name) + ": " + machine + what);
            EXPECT_EQ(r.status, 2) << name;
        }
    }
}

TEST_F(Prom, AnotherMachineIsRefused) {
    machine("platform = \"VORQ,Ostrel-Workstation\"\n[[node]]\nboard = 0\ntype = \"cpu\"\n");
    fs::path copy = dir_ / "copy";
    // One command of each kind that reads the boards without writing them. The message goes to
    // standard output and without the program's name in front, unlike the tool's other refusals.
    for (const std::string& line : std::vector<std::string>{"list --json", "save " + copy.string(), "verify"}) {
        ProgramRun r = run(line);
        EXPECT_EQ(r.out, "Wrong platform/architecture.\n") << line;
        EXPECT_EQ(r.status, 1) << line;
    }
    // The platform is checked before save makes its folder, so a refused save leaves nothing
    // behind.
    EXPECT_FALSE(fs::exists(copy));
}

} // namespace
