// The whole program as a process on small machine folders: standard output
// and standard error byte for byte, the exit status, and the boards' PROM
// files afterwards (an updated board holds its carried image, every other
// board what it held before).
#include "sim/description/description.h"
#include "sim/description/machine_folder.h"
#include "tests/support/child_process.h"
#include "tools/format.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

using tools::format;

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The carried image of a board type, as the build made it.
const Bytes& carried(const std::string& type) {
    static std::map<std::string, Bytes> images;
    auto it = images.find(type);
    if (it == images.end())
        it = images.emplace(type, read_file(fs::path(KELVANE_CARRIED_IMAGE_DIR) / (type + ".img"))).first;
    return it->second;
}

// ---- The pieces of a transcript -------------------------------------------

const char* description(const std::string& type) {
    static const std::map<std::string, const char*> d = {
        {"cpu", "CPU/Memory"},
        {"mem", "CPU/Memory"},
        {"dual-kort", "I/O Type 1"},
        {"qpt-kort", "I/O Type 2"},
        {"dual-pci", "I/O Type 3"},
        {"dual-kort-mivo+", "I/O Type 4"},
        {"qpt-kort-mivo+", "I/O Type 5"},
    };
    return d.at(type);
}

// The current revisions heading of the first walk.
std::string current_heading() {
    return "\nCurrent System Board PROM Revisions:\n"
           "------------------------------------\n";
}

// A board's revision line for a PROM the simulator generated with both
// sections at major.minor.micro and the simulator's date.
std::string board_line(int board, const std::string& type, int major, int minor, int micro) {
    return format("Board %2d: %10s kboot %d.%d.%-2d 2003/06/17 10:42 post %d.%d.%d 2003/06/17 10:42\n", board,
                  description(type), major, minor, micro, major, minor, micro);
}

// The same at the simulator's default version of the type.
std::string board_line(int board, const std::string& type) {
    return type == "cpu" || type == "mem" ? board_line(board, type, 3, 2, 11) : board_line(board, type, 2, 4, 3);
}

// The line of a board whose PROM holds no section.
std::string erased_line(int board) {
    return format("Board %2d:    unknown (No valid code in this PROM)\n", board);
}

// The carried images' lines, as the build makes them.
std::string carried_lines() {
    return "          CPU/Memory KBOOT 3.2.12 2001/06/14 09:30 POST 3.2.12 2001/06/14 09:12\n"
           "          I/O Type 1 IOFW 1.8.27 2001/05/30 16:04 POST 1.8.27 2001/05/30 15:51\n"
           "          I/O Type 2 IOFW 1.8.27 2001/05/30 16:10 POST 1.8.27 2001/05/30 15:58\n"
           "          I/O Type 3 PCIFW 1.4.9  2001/04/02 11:45 POST 1.4.9 2001/04/02 11:20\n"
           "          I/O Type 4 MIVO 2.0.4  2001/06/01 08:15 POST 2.0.4 2001/06/01 08:02\n"
           "          I/O Type 5 MIVO 2.0.4  2001/06/01 08:40 POST 2.0.4 2001/06/01 08:27\n";
}

// The available revisions of image_lines and the checksum verdict.
std::string available(const std::string& image_lines = carried_lines()) {
    return "\n\nAvailable 'Update' Revisions:\n"
           "-----------------------------\n" +
           image_lines + "\nVerifying Checksums: Okay\n\n";
}

// Everything before the write-enable count: both listings.
std::string listing(const std::string& board_lines) {
    return current_heading() + board_lines + available();
}

std::string write_protected_abort() {
    return "FPROM Write Protected: Check Write Enable Jumper or Front Panel Key Switch.\n"
           "\n"
           "flash-update of system aborted.\n";
}

std::string first_prompt() {
    return "\nDo you wish to flash update your firmware? y/[n] : ";
}

std::string second_prompt() {
    return "\nAre you sure you wish to continue? y/[n] : ";
}

// The NVRAM report's lead-in.
std::string report_preamble() {
    return "\n\n**IMPORTANT**  As a consequence of the firmware upgrade that is about\n"
           "to take place, it is very possible that the customized values in the\n"
           "configuration variables will revert to their *default values* upon the\n"
           "next system power-cycle or soft-reset.  If this happens, it could have\n"
           "a significant effect on the behavior of the system after the power-cycle\n"
           "or soft-reset.\n\n"
           "Following is a list of the system's NVRAM configuration variables which\n"
           "have been customized (i.e. they are different than the default values).\n"
           "You may wish to write down the values of the indicated configuration\n"
           "variables so that they may be restored (if necessary) after the next\n"
           "power-cycle or soft-reset.\n\n";
}

// One customised variable of the report.
std::string report_entry(const char* name, const char* default_value, const char* current) {
    return format("Name: %s\n  Default: %s\n  Current: %s\n\n", name, default_value, current);
}

// The chip identifier of an Am29F040: manufacturer 0x01, device 0xA4.
constexpr unsigned AM29F040_ID = 0x01A4;

std::string update_header(int board, const char* type, unsigned id = AM29F040_ID) {
    return format("\nUpdating Board %d: Type '%s' (PromID=%x)\n", board, type, id);
}

enum Step { ERASING, VERIFYING_ERASE, PROGRAMMING, VERIFYING_PROGRAM };

// A step's heading: the pass number and the label padded to 18 columns.
std::string heading(int pass, Step step) {
    static const char* const labels[] = {"Erasing           ", "Verifying Erase   ", "Programming       ",
                                         "Verifying Program "};
    return format("%d %s", pass, labels[step]);
}

constexpr int ALL_MARKS = 32;

// A step that ran through the whole PROM, with its verdict.
std::string step_line(int pass, Step step, bool done) {
    return heading(pass, step) + std::string(ALL_MARKS, '.') + (done ? " Done.\n" : " Failed.\n");
}

// An erase or programming step that stopped after dots progress marks.
std::string stopped_line(int pass, Step step, int dots) {
    return heading(pass, step) + std::string(static_cast<std::size_t>(dots), '.') + "Failed.\n";
}

// The four lines of a pass that passes.
std::string passed(int pass) {
    return step_line(pass, ERASING, true) + step_line(pass, VERIFYING_ERASE, true) +
           step_line(pass, PROGRAMMING, true) + step_line(pass, VERIFYING_PROGRAM, true);
}

// Standard error's reports.
std::string not_erased(unsigned offset, unsigned observed) {
    return format("\rFLASH PROM offset 0x%x is not erased :  Expected 0xff, Observed 0x%02x\n", offset, observed);
}

std::string not_programmed(unsigned offset, unsigned expected, unsigned observed) {
    return format("\rFLASH PROM offset 0x%x is not programmed :   Expected 0x%02x, Observed 0x%02x\n", offset, expected,
                  observed);
}

std::string write_error(unsigned offset) {
    return format("Error while writing to FLASH offset %x\n", offset);
}

constexpr int MAX_PASSES = 5;

std::string left_behind(int board) {
    return format("Board %d was not updated: the update failed %d passes in a row. Its PROM may hold no valid code; "
                  "do not power-cycle the system before it is updated.\n",
                  board, MAX_PASSES);
}

// A diagnostic of the one printer after a failed system call.
std::string diagnostic(const std::string& message, int error) {
    return "flash-update: " + message + ": " + std::strerror(error) + "\n";
}

// The line after a diagnostic that names no board.
std::string board_device(const std::string& path) {
    return "  (board device " + path + ")\n";
}

std::string held_by_another(const std::string& path) {
    return "  (another process holds " + path +
           " open: another update, or a program that maps the PROM; run the update again when it has ended)\n";
}

std::string left_protected(int board) {
    return format("Board %d was not updated: it is write-protected, so no write reached its PROM and the PROM is "
                  "unchanged. Set its write enable and run the update again.\n",
                  board);
}

std::string left_foreign_id(int board, unsigned id) {
    return format("Board %d was not updated: its PROM answered the identifier %x, not the flash chip's 1a4, so no "
                  "write reached it and the PROM is unchanged.\n",
                  board, id);
}

std::string output_lost() {
    return "Standard output could not be written from some point on; the update went on, and the exit status "
           "tells whether every board was updated.\n";
}

std::string question_unseen() {
    return "The question could not be shown on standard output, so no answer is taken; nothing has been "
           "written.\n";
}

std::string busy_notice() {
    return "/dev/openprom is busy; trying again every second for up to 30 seconds.\n";
}

std::string busy_give_up() {
    return "/dev/openprom is still busy after 30 seconds; giving up before anything is written.\n";
}

// Where board enumeration stopped when it stopped early.
std::string ended_by_request(const std::string& where, const char* request) {
    return "Board enumeration ended " + where + ": the device-tree request " + request +
           " failed. Boards beyond it were not reached.\n";
}

std::string ended_at_unnumbered(const std::string& where) {
    return "Board enumeration ended " + where +
           ", at a board node with neither \"board#\" nor \"qpt-portid\". Boards beyond it were not reached.\n";
}

std::string ended_without_prom(int board) {
    return format("Board enumeration ended at board %d (/dev/quarlet:%x): its node has no flash PROM node \"quarlet\". "
                  "Boards beyond it were not reached.\n",
                  board, static_cast<unsigned>(board));
}

std::string shared_number(int board, const std::string& node, const std::string& first) {
    return format("Board %d at %s is passed over: the board at %s has the same number, and the one device "
                  "/dev/quarlet:%x cannot reach both.\n",
                  board, node.c_str(), first.c_str(), static_cast<unsigned>(board));
}

// The flash PROM node of the i-th board of a machine, by its default register set.
std::string prom_node(int i) {
    return format("/zdv/quarlet@%x,0", 0x1e0 + i);
}

// A board line with the mark of a PROM that fails its checksums.
std::string marked(std::string line) {
    line.insert(line.size() - 1, " (checksum not valid: interrupted update?)");
    return line;
}

// ---- The fixture ------------------------------------------------------------

// A machine folder of its own for each test; the PROM files are made before
// the run, as the program would make them, and kept to compare afterwards.
class EndToEnd : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kelvane-e2e-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        folder_ = pattern;
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Writes the description and makes its PROM files.
    void machine(const std::string& toml) {
        std::ofstream(folder_ / "machine.toml") << toml;
        sim::load_machine_folder(folder_.string()); // creates the PROM files; released at once
        for (const auto& entry : fs::directory_iterator(folder_))
            if (entry.path().extension() == ".prom")
                before_[entry.path().filename().string()] = read_file(entry.path());
    }

    std::map<std::string, std::string> environment() const {
        // The untranslated texts, and no console lines among the diagnostics.
        return {{"KELVANE_MACHINE", folder_.string()}, {"LC_ALL", "C"}, {"LANGUAGE", ""}, {"KELVANE_CONSOLE", "0"}};
    }

    ProgramRun run(const std::vector<std::string>& args, const std::string& input,
                   const std::function<void(const std::string&, int)>& on_output = {},
                   const std::string& program = KELVANE_PROGRAM, const OutputEnd& output_end = {}) {
        return run_program(program, args,
                           {.input = input, .env = environment(), .on_output = on_output, .output_end = output_end});
    }

    // Every PROM file holds what it held before, but the boards of updated
    // (board number to image type), which hold their carried images.
    void expect_proms(const std::map<int, std::string>& updated = {}) {
        std::map<std::string, std::string> files;
        for (const auto& [board, type] : updated)
            files[format("board-%x.prom", static_cast<unsigned>(board))] = type;
        expect_prom_files(files);
    }

    // The same by PROM file name (prom-<i>.prom for a board that shares its number).
    void expect_prom_files(const std::map<std::string, std::string>& updated) {
        std::size_t seen = 0;
        for (const auto& [name, old] : before_) {
            auto it = updated.find(name);
            const Bytes& want = it == updated.end() ? old : carried(it->second);
            Bytes now = read_file(folder_ / name);
            EXPECT_TRUE(now == want) << name << (it == updated.end() ? " changed" : " is not its carried image")
                                     << first_difference(now, want);
            if (it != updated.end())
                ++seen;
        }
        EXPECT_EQ(seen, updated.size()) << "a board expected updated has no PROM file";
    }

    static std::string first_difference(const Bytes& a, const Bytes& b) {
        if (a.size() != b.size())
            return format(": %zu bytes, not %zu", a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i])
                return format(": first at 0x%zx: 0x%02x, not 0x%02x", i, a[i], b[i]);
        return "";
    }

    fs::path folder_;
    std::map<std::string, Bytes> before_;
};

void expect_run(const ProgramRun& r, const std::string& out, const std::string& err, int status) {
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, status);
}

// Test cases of a table are named, and shown, by their name.
struct NamedCase {
    const char* name;
};

template <class Case>
requires std::is_base_of_v<NamedCase, Case>
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// ---- The whole update ---------------------------------------------------------

TEST_F(EndToEnd, UpdatesEveryBoardPassingOverAnUnknownType) {
    // Other nodes between the boards; a memory board takes the CPU image; a
    // customised variable is not reported without "-w" under new firmware.
    machine(R"(
[[node]]
name = "packages"
[[node]]
board = 0
type = "cpu"
[[node]]
board = 1
type = "mem"
[[node]]
name = "ckb"
props = { "board#" = 2 }
[[node]]
board = 8
type = "xyl-kort"
prom = { erased = true }
[[node]]
board = 11
type = "qpt-kort-mivo+"
[[nvram]]
name = "diag-level"
current = "max"
default = "min"
)");
    ProgramRun r = run({}, "y\ny\n");
    expect_run(
        r,
        listing(board_line(0, "cpu") + board_line(1, "mem") + erased_line(8) + board_line(11, "qpt-kort-mivo+")) +
            first_prompt() + second_prompt() + update_header(0, "cpu") + passed(1) + update_header(1, "cpu") +
            passed(1) + "Unknown board 8: type 'xyl-kort'\n" + update_header(11, "qpt-kort-mivo+") + passed(1),
        "", 0);
    expect_proms({{0, "cpu"}, {1, "cpu"}, {11, "qpt-kort-mivo+"}});
}

// ---- The operator's answers -----------------------------------------------------

struct AnswerCase : NamedCase {
    std::string input;
    int prompts_shown; // 1 or 2
    bool updates;      // both answers were yes
};

class Answers : public EndToEnd, public testing::WithParamInterface<AnswerCase> {};

TEST_P(Answers, OnlyYOrYGoesOn) {
    const AnswerCase& c = GetParam();
    machine("[[node]]\nboard = 2\ntype = \"cpu\"\n");
    ProgramRun r = run({}, c.input);
    std::string out = listing(board_line(2, "cpu")) + first_prompt();
    if (c.prompts_shown == 2)
        out += second_prompt();
    if (c.updates)
        out += update_header(2, "cpu") + passed(1);
    expect_run(r, out, "", c.updates ? 0 : 25);
    expect_proms(c.updates ? std::map<int, std::string>{{2, "cpu"}} : std::map<int, std::string>{});
}

// A line of 80 characters: longer than the 63 a read takes.
const std::string LONG_YES = std::string(80, 'y') + "\n";

INSTANTIATE_TEST_SUITE_P(EndToEnd, Answers,
                         testing::Values(AnswerCase{"no", "n\n", 1, false}, AnswerCase{"empty_line", "\n", 1, false},
                                         AnswerCase{"end_of_input", "", 1, false},
                                         AnswerCase{"leading_blank", " y\n", 1, false},
                                         AnswerCase{"no_at_second", "y\nn\n", 2, false},
                                         AnswerCase{"end_of_input_at_second", "Y\n", 2, false},
                                         // The tail of the long line is dropped, not taken as the second answer.
                                         AnswerCase{"long_line_answers_once", LONG_YES, 2, false},
                                         AnswerCase{"yes_please_and_long_yes", "yes please\n" + LONG_YES, 2, true},
                                         // A NUL is a byte of its line: it neither ends the answer
                                         // nor makes the next line part of it.
                                         AnswerCase{"nul_in_first_answer", std::string("y\0es\ny\n", 7), 2, true},
                                         AnswerCase{"nul_first_declines", std::string("\0y\ny\n", 5), 1, false},
                                         AnswerCase{"last_line_without_newline", "y\ny", 2, true}),
                         case_name<AnswerCase>);

// ---- Refusals before anything is asked ------------------------------------------

struct RefusalCase : NamedCase {
    std::string toml;
    std::string out; // after the listing, or the whole output when listed is false
    std::string err;
    bool listed;
};

class Refusals : public EndToEnd, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, EndWithStatusOneAndTouchNoBoard) {
    const RefusalCase& c = GetParam();
    machine(c.toml);
    ProgramRun r = run({}, "y\ny\n");
    expect_run(r, c.listed ? listing(c.out) + write_protected_abort() : c.out, c.err, 1);
    expect_proms();
}

const char* const TWO_BOARDS = R"(
[[node]]
board = 3
type = "dual-pci"
[[node]]
board = 5
type = "cpu"
)";

const char* const THREE_BOARDS = R"(
[[node]]
board = 0
type = "cpu"
[[node]]
board = 3
type = "dual-kort"
[[node]]
board = 5
type = "dual-pci"
)";

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, Refusals,
    testing::Values(RefusalCase{"wrong_hardware_class", std::string("hardware-class = \"zim3x\"\n") + TWO_BOARDS,
                                "Wrong platform/architecture.\n", "", false},
                    RefusalCase{"wrong_platform_name",
                                std::string("platform = \"VORQ,Ostrel-Workstation\"\n") + TWO_BOARDS,
                                "Wrong platform/architecture.\n", "", false},
                    RefusalCase{"no_board", "[[node]]\nname = \"packages\"\n", "", "", true},
                    RefusalCase{"every_board_write_protected",
                                "[[node]]\nboard = 3\ntype = \"dual-pci\"\nwrite-enabled = false\n"
                                "[[node]]\nboard = 5\ntype = \"cpu\"\nwrite-enabled = false\n",
                                board_line(3, "dual-pci") + board_line(5, "cpu"), "", true},
                    RefusalCase{"kernel_statistics_unavailable",
                                std::string(TWO_BOARDS) + "[faults]\nkstat-open-fails = true\n",
                                board_line(3, "dual-pci") + board_line(5, "cpu"),
                                "kstat_open() failed\nkstat_open() failed\n", true},
                    // The walks end at the first node; the count finds no board.
                    RefusalCase{"a_request_failing_before_the_first_board",
                                std::string("[[node]]\nname = \"packages\"\n") + THREE_BOARDS +
                                    "[[faults.request]]\nrequest = \"OPROMNEXT\"\nargument = \"packages\"\n",
                                "",
                                diagnostic("OPROMNEXT", EIO) + ended_by_request("before the first board", "OPROMNEXT") +
                                    diagnostic("OPROMNEXT", EIO),
                                true}),
    case_name<RefusalCase>);

// ---- Fatal faults of the board device ---------------------------------------------

struct FatalCase : NamedCase {
    std::string toml;
    std::string message;
    int error;
    std::string after; // the line that names the board, when the message does not
};

class Fatal : public EndToEnd, public testing::WithParamInterface<FatalCase> {};

TEST_P(Fatal, EndsTheFirstWalkWithStatusOne) {
    const FatalCase& c = GetParam();
    machine(c.toml + TWO_BOARDS);
    ProgramRun r = run({}, "y\ny\n");
    expect_run(r, current_heading(), diagnostic(c.message, c.error) + c.after, 1);
    expect_proms();
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, Fatal,
    testing::Values(FatalCase{"unprivileged_user", "uid = 1\n", "Can't open PROM /dev/quarlet:3", EACCES, ""},
                    FatalCase{"unprivileged_user_the_mode_admits", "uid = 1\n[kernel]\ndevice-mode = 0o666\n",
                              "Can't open PROM /dev/quarlet:3", EPERM, ""},
                    FatalCase{"mapping_fails", "[faults]\nmmap-fails = true\n", "Can't mmap the PROM for read", ENOMEM,
                              board_device("/dev/quarlet:3")},
                    FatalCase{"page_lock_fails", "[faults]\nmlockall-fails = true\n", "Can't lock pages", EAGAIN,
                              board_device("/dev/quarlet:3")}),
    case_name<FatalCase>);

TEST_F(EndToEnd, BoardHeldByAnotherProcessEndsTheProgram) {
    machine("[[node]]\nboard = 0\ntype = \"cpu\"\n[[node]]\nboard = 4\ntype = \"dual-kort\"\n");
    ProgramRun second;
    bool ran = false;
    ProgramRun holder = run_program(KELVANE_HOLD_BOARD, {"/dev/quarlet:4"},
                                    {.env = environment(), .on_output = [&](const std::string& out, int pid) {
                                         if (ran || out != "held\n")
                                             return;
                                         ran = true;
                                         second = run({}, "y\ny\n");
                                         kill(pid, SIGTERM);
                                     }});
    ASSERT_TRUE(ran) << holder.err;
    EXPECT_EQ(holder.status, 128 + SIGTERM);
    expect_run(second, current_heading() + board_line(0, "cpu"),
               diagnostic("Can't open PROM /dev/quarlet:4", EAGAIN) + held_by_another("/dev/quarlet:4"), 1);
    expect_proms();
}

// ---- The NVRAM report -------------------------------------------------------------

// Variables of every kind the report meets; enumerated in this order.
const char* const NVRAM = R"(
[[nvram]]
name = "auto-boot?"
type = "boolean"
current = "true"
default = "true"
[[nvram]]
name = "boot-device"
current = "disk1"
default = "disk"
[[nvram]]
name = "boot-file"
current = "vmunix"
default = ""
getopt-fails = true
[[nvram]]
name = "diag-level"
current = "max"
default = "min"
[[nvram]]
name = "input-device"
current = ""
default = ""
[[nvram]]
name = "keymap"
current = "de-nodeadkeys"
default = ""
[[nvram]]
name = "nvramrc"
current = ""
default = "devalias net /zdv@0,0/lanx@1,0"
[[nvram]]
name = "oem-logo"
current = "ffffff"
default = ""
[[nvram]]
name = "security-password"
current = "secret"
no-default = true
[[nvram]]
name = "use-nvramrc?"
type = "boolean"
current = "true"
default = "false"
[[nvram]]
name = "scsi-initiator-id"
type = "number"
current = "7"
default = "7"
[faults]
request = [{ request = "PROMGETDEFAULT", argument = "boot-device" }]
)";

std::string nvram_report() {
    return report_preamble() + report_entry("diag-level", "min", "max") +
           report_entry("keymap", "<no keymap>", "<custom keymap") +
           report_entry("nvramrc", "devalias net /zdv@0,0/lanx@1,0", "<null>") +
           report_entry("oem-logo", "<no logo>", "<custom logo>") + report_entry("use-nvramrc?", "false", "true");
}

std::string nvram_errors() {
    return "ioctl(PROMGETDEFAULT) failed: " + std::string(std::strerror(EIO)) + "\n" +
           "ioctl(OPROMGETOPT) failed: " + std::strerror(EIO) + "\n";
}

struct ReportCase : NamedCase {
    std::vector<std::string> args;
    const char* cpu_version; // the CPU board's firmware
    const char* nvram;
    bool shown;
};

class Report : public EndToEnd, public testing::WithParamInterface<ReportCase> {};

// Each case runs on a firmware whose option requests count the values' NUL
// in their sizes and on one whose do not: the same variables are listed.
TEST_P(Report, ListsTheCustomisedVariablesBeforeTheLastQuestion) {
    const ReportCase& c = GetParam();
    for (bool count_nul : {false, true}) {
        SCOPED_TRACE(count_nul ? "sizes count the NUL" : "sizes without the NUL");
        machine(format("[[node]]\nboard = 0\ntype = \"cpu\"\nprom = { version = \"%s\" }\n", c.cpu_version) + c.nvram +
                (count_nul ? "\n[firmware]\noption-sizes-count-nul = true\n" : ""));
        int micro = 0;
        std::sscanf(c.cpu_version, "3.2.%d", &micro);
        ProgramRun r = run(c.args, "y\nn\n");
        expect_run(r,
                   listing(board_line(0, "cpu", 3, 2, micro)) + first_prompt() + (c.shown ? nvram_report() : "") +
                       second_prompt(),
                   c.shown ? nvram_errors() : "", 25);
        expect_proms();
    }
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, Report,
    testing::Values(ReportCase{"asked_for", {"-w"}, "3.2.11", NVRAM, true},
                    ReportCase{"old_cpu_firmware", {}, "3.2.8", NVRAM, true},
                    ReportCase{"option_spelled_otherwise", {"-W"}, "3.2.11", NVRAM, false},
                    ReportCase{"option_not_first", {"-x", "-w"}, "3.2.11", NVRAM, false},
                    // Nothing customised: no lead-in either.
                    ReportCase{"nothing_customised",
                               {"-w"},
                               "3.2.9",
                               "[[nvram]]\nname = \"auto-boot?\"\ntype = \"boolean\"\ncurrent = \"true\"\n"
                               "default = \"true\"\n",
                               false}),
    case_name<ReportCase>);

// ---- Boards the catalogue cannot serve ----------------------------------------------

TEST_F(EndToEnd, BoardsWithoutAUsableImageArePassedOver) {
    // The catalogue program: qpt-kort absent, dual-kort a placeholder,
    // dual-pci an image without its magic, cpu carried.
    machine(R"(
[[node]]
board = 2
type = "qpt-kort"
[[node]]
board = 3
type = "dual-kort"
[[node]]
board = 5
type = "dual-pci"
[[node]]
board = 6
type = "xyl-kort"
prom = { erased = true }
[[node]]
board = 9
type = "cpu"
)");
    ProgramRun r = run({}, "y\ny\n", {}, KELVANE_CATALOGUE_PROGRAM);
    std::string images = "          CPU/Memory KBOOT 3.2.12 2001/06/14 09:30 POST 3.2.12 2001/06/14 09:12\n"
                         "            dual-pci (No valid code in this PROM)\n";
    expect_run(r,
               current_heading() + board_line(2, "qpt-kort") + board_line(3, "dual-kort") + board_line(5, "dual-pci") +
                   erased_line(6) + board_line(9, "cpu") + available(images) + first_prompt() + second_prompt() +
                   "Unknown board 2: type 'qpt-kort'\n" + "Unsupported board 3: type 'dual-kort'\n" +
                   "Image is bad for type dual-pci\n" + "Unknown board 6: type 'xyl-kort'\n" + update_header(9, "cpu") +
                   passed(1),
               "", 0);
    expect_proms({{9, "cpu"}});
}

// ---- The update cycle's failures ----------------------------------------------------

struct CycleCase : NamedCase {
    const char* fault;                // a [[node.prom.fault]] of the one dual-kort board
    std::string (*first_pass)();      // the first pass's lines
    std::string (*err)(const Bytes&); // standard error, given the board's image
    bool listed_bad = false;          // the fault shows in the listing's checksums
};

class Cycle : public EndToEnd, public testing::WithParamInterface<CycleCase> {};

TEST_P(Cycle, AFailedPassIsRunAgain) {
    const CycleCase& c = GetParam();
    machine(std::string("[[node]]\nboard = 1\ntype = \"dual-kort\"\n[[node.prom.fault]]\n") + c.fault);
    ProgramRun r = run({}, "y\ny\n");
    expect_run(r,
               listing(c.listed_bad ? marked(board_line(1, "dual-kort")) : board_line(1, "dual-kort")) +
                   first_prompt() + second_prompt() + update_header(1, "dual-kort") + c.first_pass() + passed(2),
               c.err(carried("dual-kort")), 0);
    expect_proms({{1, "dual-kort"}});
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, Cycle,
    testing::Values(CycleCase{"erase_fails_at_the_third_sector", "kind = \"sector-wont-erase\"\nfirst = 2\ntimes = 1\n",
                              [] { return stopped_line(1, ERASING, 8); }, [](const Bytes&) { return std::string(); }},
                    CycleCase{"erase_leaves_stuck_bits",
                              "kind = \"stuck-bits\"\nfirst = 0x4000\nmask = 0x01\nvalue = 0\ntimes = 1\n",
                              [] { return step_line(1, ERASING, true) + step_line(1, VERIFYING_ERASE, false); },
                              // The stuck bit is read by the listing too, where the sums show it.
                              [](const Bytes&) { return not_erased(0x4000, 0xfe); }, true},
                    CycleCase{"program_fails", "kind = \"byte-wont-program\"\nfirst = 0x8000\ntimes = 1\n",
                              [] {
                                  return step_line(1, ERASING, true) + step_line(1, VERIFYING_ERASE, true) +
                                         stopped_line(1, PROGRAMMING, 2);
                              },
                              [](const Bytes&) { return write_error(0x8000); }},
                    CycleCase{"byte_silently_keeps_its_value",
                              "kind = \"byte-silently-fails\"\nfirst = 0x100\ntimes = 1\n",
                              [] {
                                  return step_line(1, ERASING, true) + step_line(1, VERIFYING_ERASE, true) +
                                         step_line(1, PROGRAMMING, true) + step_line(1, VERIFYING_PROGRAM, false);
                              },
                              [](const Bytes& image) { return not_programmed(0x100, image.at(0x100), 0xff); }}),
    case_name<CycleCase>);

TEST_F(EndToEnd, ABoardThatNeverPassesIsLeftAfterTheBound) {
    machine(R"(
[[node]]
board = 0
type = "cpu"
[[node]]
board = 3
type = "dual-kort"
  [[node.prom.fault]]
  kind = "sector-wont-erase"
  first = 0
[[node]]
board = 5
type = "dual-pci"
)");
    ProgramRun r = run({}, "y\ny\n");
    std::string never;
    for (int pass = 1; pass <= MAX_PASSES; ++pass)
        never += stopped_line(pass, ERASING, 0);
    expect_run(r,
               listing(board_line(0, "cpu") + board_line(3, "dual-kort") + board_line(5, "dual-pci")) + first_prompt() +
                   second_prompt() + update_header(0, "cpu") + passed(1) + update_header(3, "dual-kort") + never +
                   update_header(5, "dual-pci") + passed(1),
               left_behind(3), 1);
    // The first sector never erased, so the erase stopped before the others.
    expect_proms({{0, "cpu"}, {5, "dual-pci"}});
}

TEST_F(EndToEnd, AWriteProtectedBoardBesideAWritableOneIsLeftAfterTheBound) {
    // The count lets the update go on; the update walk still visits the
    // protected board, whose chip sees no command: the identifier reads as
    // the PROM's first two bytes ("TG") and every erase runs out its time.
    machine(R"(
[[node]]
board = 0
type = "dual-kort"
write-enabled = false
[[node]]
board = 3
type = "cpu"
)");
    ProgramRun r = run({}, "y\ny\n");
    std::string never, timeouts;
    for (int pass = 1; pass <= MAX_PASSES; ++pass) {
        never += stopped_line(pass, ERASING, 0);
        timeouts += "Timed out erasing FLASH sector at offset 0\n";
    }
    expect_run(r,
               listing(board_line(0, "dual-kort") + board_line(3, "cpu")) + first_prompt() + second_prompt() +
                   update_header(0, "dual-kort", 0x5447) + never + update_header(3, "cpu") + passed(1),
               timeouts + left_protected(0), 1);
    expect_proms({{3, "cpu"}});
}

TEST_F(EndToEnd, AChipThatHangsTakesNoResetAndEachPassEndsAtTheTimeLimit) {
    // The chip hangs in its first erase and, busy, ignores the reset the
    // program sends after the time limit: every later pass finds it still
    // busy, and each erase ends at the program's limit.
    machine(R"(
[[node]]
board = 2
type = "cpu"
  [[node.prom.fault]]
  kind = "never-finishes"
  times = 1
)");
    ProgramRun r = run({}, "y\ny\n");
    std::string never, timeouts;
    for (int pass = 1; pass <= MAX_PASSES; ++pass) {
        never += stopped_line(pass, ERASING, 0);
        timeouts += "Timed out erasing FLASH sector at offset 0\n";
    }
    expect_run(r, listing(board_line(2, "cpu")) + first_prompt() + second_prompt() + update_header(2, "cpu") + never,
               timeouts + left_behind(2), 1);
    expect_proms();
}

// ---- Signals ----------------------------------------------------------------------

TEST_F(EndToEnd, TerminalSignalsDoNotStopProgramming) {
    machine("[[node]]\nboard = 0\ntype = \"cpu\"\n");
    bool sent = false;
    ProgramRun r = run({}, "y\ny\n", [&](const std::string& out, int pid) {
        if (sent || out.find("Programming") == std::string::npos)
            return;
        sent = true;
        // The hang-up and quit signals too: all four are ignored. Each must
        // reach the running program, not one that has already ended.
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
            EXPECT_EQ(kill(pid, sig), 0) << strsignal(sig);
    });
    ASSERT_TRUE(sent);
    expect_run(r,
               listing(board_line(0, "cpu")) + first_prompt() + second_prompt() + update_header(0, "cpu") + passed(1),
               "", 0);
    expect_proms({{0, "cpu"}});
}

// ---- Output that goes away --------------------------------------------------------

// The whole transcript of THREE_BOARDS updated.
std::string three_boards_updated() {
    return listing(board_line(0, "cpu") + board_line(3, "dual-kort") + board_line(5, "dual-pci")) + first_prompt() +
           second_prompt() + update_header(0, "cpu") + passed(1) + update_header(3, "dual-kort") + passed(1) +
           update_header(5, "dual-pci") + passed(1);
}

struct ReaderCase : NamedCase {
    const char* marker; // the reader dies this many bytes after the marker's place in the transcript
    std::size_t after;
};

class ReaderDies : public EndToEnd, public testing::WithParamInterface<ReaderCase> {};

TEST_P(ReaderDies, EveryBoardIsStillUpdated) {
    const ReaderCase& c = GetParam();
    machine(THREE_BOARDS);
    std::string all = three_boards_updated();
    std::size_t at = all.find(c.marker);
    ASSERT_NE(at, std::string::npos) << c.marker;
    OutputEnd end;
    end.reader_dies_after = at + c.after;
    ProgramRun r = run({}, "y\ny\n", {}, KELVANE_PROGRAM, end);
    EXPECT_EQ(r.out, all.substr(0, end.reader_dies_after));
    // Standard error says so when a write failed: unless the program had
    // written its last line into the pipe before the reader went.
    EXPECT_EQ(r.err, r.written_when_reader_died < all.size() ? output_lost() : "");
    EXPECT_EQ(r.status, 0);
    expect_proms({{0, "cpu"}, {3, "dual-kort"}, {5, "dual-pci"}});
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, ReaderDies,
                         testing::Values(ReaderCase{"after_the_last_question", "\nUpdating Board 0", 0},
                                         ReaderCase{"in_the_first_erase", "1 Erasing", 20},
                                         ReaderCase{"in_the_second_board_programming", "'dual-kort'", 180},
                                         ReaderCase{"in_the_last_verification", "'dual-pci'", 200}),
                         case_name<ReaderCase>);

TEST_F(EndToEnd, AReaderGoneBeforeTheFirstQuestionLeavesEveryBoardAsItWas) {
    machine(THREE_BOARDS);
    OutputEnd end;
    end.reader_dies_after = 0;
    ProgramRun r = run({}, "y\ny\n", {}, KELVANE_PROGRAM, end);
    expect_run(r, "", question_unseen(), 1);
    expect_proms();
}

TEST_F(EndToEnd, OutputToAFileAtItsSizeLimitDoesNotStopTheUpdate) {
    machine(THREE_BOARDS);
    std::string all = three_boards_updated();
    OutputEnd end;
    end.file_size_limit = static_cast<long>(all.find("1 Programming"));
    ProgramRun r = run({}, "y\ny\n", {}, KELVANE_PROGRAM, end);
    expect_run(r, all.substr(0, static_cast<std::size_t>(end.file_size_limit)), output_lost(), 0);
    expect_proms({{0, "cpu"}, {3, "dual-kort"}, {5, "dual-pci"}});
}

// ---- Boards enumeration cannot give whole ---------------------------------------

TEST_F(EndToEnd, ASecondBoardWithAnUpdatedBoardsNumberIsPassedOver) {
    machine("[[node]]\nboard = 0\ntype = \"cpu\"\n[[node]]\nboard = 3\ntype = \"dual-kort\"\n"
            "[[node]]\nboard = 3\ntype = \"dual-pci\"\n");
    ProgramRun r = run({}, "y\ny\n");
    // Both lines of board 3 come from the one device, the first board's.
    expect_run(r,
               listing(board_line(0, "cpu") + board_line(3, "dual-kort") + board_line(3, "dual-kort")) +
                   first_prompt() + second_prompt() + update_header(0, "cpu") + passed(1) +
                   update_header(3, "dual-kort") + passed(1),
               shared_number(3, prom_node(2), prom_node(1)), 1);
    expect_prom_files({{"board-0.prom", "cpu"}, {"prom-1.prom", "dual-kort"}});
}

struct WalkCase : NamedCase {
    std::string toml;
    std::string boards;  // the boards listed, in the listing's form
    std::string updated; // their updates
    std::string err;
    std::map<int, std::string> proms;
};

class WalkEndsEarly : public EndToEnd, public testing::WithParamInterface<WalkCase> {};

TEST_P(WalkEndsEarly, BoardsBeforeItAreUpdatedAndTheStatusIsOne) {
    const WalkCase& c = GetParam();
    machine(c.toml);
    ProgramRun r = run({}, "y\ny\n");
    expect_run(r, listing(c.boards) + first_prompt() + second_prompt() + c.updated, c.err, 1);
    expect_proms(c.proms);
}

// Each walk reads "model" and "version" from the node current when it finds
// no "quarlet" child: none, after the search ran off the level.
std::string no_current_node() {
    return diagnostic("OPROMGETPROP", EINVAL) + diagnostic("OPROMGETPROP", EINVAL);
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, WalkEndsEarly,
    testing::Values(
        WalkCase{"a_failing_request",
                 std::string(THREE_BOARDS) + "[[faults.request]]\nrequest = \"OPROMNEXT\"\n",
                 board_line(0, "cpu"),
                 update_header(0, "cpu") + passed(1),
                 diagnostic("OPROMNEXT", EIO) + ended_by_request("after board 0", "OPROMNEXT") +
                     diagnostic("OPROMNEXT", EIO) + diagnostic("OPROMNEXT", EIO),
                 {{0, "cpu"}}},
        WalkCase{"a_board_node_without_a_number",
                 "[[node]]\nboard = 0\ntype = \"cpu\"\n[[node]]\nboard = -1\ntype = \"dual-kort\"\n"
                 "[[node]]\nboard = 5\ntype = \"dual-pci\"\n",
                 board_line(0, "cpu"),
                 update_header(0, "cpu") + passed(1),
                 ended_at_unnumbered("after board 0"),
                 {{0, "cpu"}}},
        WalkCase{"a_board_without_a_prom_node",
                 "[[node]]\nboard = 0\ntype = \"cpu\"\n[[node]]\nboard = 4\ntype = \"dual-kort\"\nquarlet = false\n"
                 "[[node]]\nboard = 5\ntype = \"dual-pci\"\n",
                 board_line(0, "cpu"),
                 update_header(0, "cpu") + passed(1),
                 no_current_node() + ended_without_prom(4) + no_current_node() + no_current_node(),
                 {{0, "cpu"}}}),
    case_name<WalkCase>);

TEST_F(EndToEnd, TheOddTreeExampleUpdatesEveryBoardItLists) {
    std::ifstream in(fs::path(KELVANE_EXAMPLE_DIR) / "odd-tree.toml");
    machine(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    ProgramRun r = run({}, "y\ny\n");
    // Board 5 is known by its port number; board 3 has no type; board 4 has
    // no PROM node and ends each walk before board 6.
    expect_run(r,
               listing(board_line(5, "cpu") + board_line(2, "dual-kort") + board_line(3, "qpt-kort")) + first_prompt() +
                   second_prompt() + update_header(5, "cpu") + passed(1) + update_header(2, "dual-kort") + passed(1) +
                   "Unknown board 3: type ''\n",
               no_current_node() + ended_without_prom(4) + no_current_node() + no_current_node(), 1);
    expect_prom_files({{"prom-0.prom", "cpu"}, {"board-2.prom", "dual-kort"}});
}

// ---- A busy device tree, a half-written PROM, a board writes do not reach -----------

TEST_F(EndToEnd, ADeviceTreeBusyForGoodEndsTheRunBeforeAnythingIsWritten) {
    machine(std::string(THREE_BOARDS) + "[faults]\nopenprom-busy = 1000000\n");
    ProgramRun r = run({}, "y\ny\n");
    expect_run(r, current_heading(), busy_notice() + busy_give_up(), 1);
    expect_proms();
}

TEST_F(EndToEnd, ADeviceTreeBusyForAMomentIsWaitedFor) {
    machine(std::string(THREE_BOARDS) + "[faults]\nopenprom-busy = 3\n");
    ProgramRun r = run({}, "y\ny\n");
    expect_run(r, three_boards_updated(), busy_notice(), 0);
    expect_proms({{0, "cpu"}, {3, "dual-kort"}, {5, "dual-pci"}});
}

TEST_F(EndToEnd, AHalfWrittenPromIsMarkedInTheListingAndUpdated) {
    // What an update cut off in its programming pass leaves: the first
    // 128 KiB of the new image, erased bytes after them.
    Bytes half = carried("cpu");
    std::fill(half.begin() + 0x20000, half.end(), 0xFF);
    std::ofstream(folder_ / "half.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(half.data()), static_cast<std::streamsize>(half.size()));
    machine("[[node]]\nboard = 0\ntype = \"cpu\"\nprom = { file = \"half.bin\" }\n");
    ProgramRun r = run({}, "y\ny\n");
    expect_run(r,
               listing(marked("Board  0: CPU/Memory KBOOT 3.2.12 2001/06/14 09:30 ?????? 255.255.255 65535/255/255 "
                              "255:255\n")) +
                   first_prompt() + second_prompt() + update_header(0, "cpu") + passed(1),
               "", 0);
    expect_proms({{0, "cpu"}});
}

TEST_F(EndToEnd, ABoardWhoseChipTakesNoCommandIsLeftUnchanged) {
    // The status register says write-enabled, yet writes do not reach the
    // chip: it never answers its identifier, and nothing is erased.
    machine(R"(
[[node]]
board = 0
type = "dual-kort"
write-enabled = false
bsr = 0x21321
[[node]]
board = 3
type = "cpu"
)");
    ProgramRun r = run({}, "y\ny\n");
    std::string never, timeouts;
    for (int pass = 1; pass <= MAX_PASSES; ++pass) {
        never += stopped_line(pass, ERASING, 0);
        timeouts += "Timed out erasing FLASH sector at offset 0\n";
    }
    expect_run(r,
               listing(board_line(0, "dual-kort") + board_line(3, "cpu")) + first_prompt() + second_prompt() +
                   update_header(0, "dual-kort", 0x5447) + never + update_header(3, "cpu") + passed(1),
               timeouts + left_foreign_id(0, 0x5447), 1);
    expect_proms({{3, "cpu"}});
}

} // namespace
