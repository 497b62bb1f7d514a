#include "program/flash.h"

#include "hardware/am29f040.h"
#include "image/format.h"
#include "platform/host.h"
#include "platform/libc.h"
#include "program/amd29f040.h"
#include "program/cycle.h"
#include "program/images.h"
#include "program/kstat.h"
#include "program/nvram.h"
#include "program/promif.h"
#include "program/util.h"
#include "program/window.h"

#include <stdint.h>

// The NVRAM report list, kept until the process ends. Program-wide, so that
// the list stays reachable (a leak checker sees it held, not lost).
NvramSetting* nvram_report = nullptr;

namespace {

// Passes of the update cycle a board gets before it is left. A verify
// failure from a marginal cell or a disturbed write clears on the next pass;
// a board that fails five passes in a row has a fault that more passes do not
// mend (a sector that will not erase, a chip whose writes are disabled), and
// every pass costs an erase cycle of the chip's limited endurance and about
// 12 s of the operator's time on real hardware.
constexpr int MAX_PASSES = 5;

// The status of an update whose walk ran to its end but left a board behind,
// and of a run whose walk of the boards ended before the last board.
constexpr int STATUS_BOARD_LEFT = 1;

// The identifier an Am29F040 answers in autoselect mode.
constexpr unsigned CHIP_ID = (unsigned{am29f040::MANUFACTURER_AMD} << 8) | am29f040::DEVICE_AM29F040;

// Set when a walk ended before the end of the board level; the run's status is 1.
bool walk_cut_short = false;

// The cells board enumeration fills; the procedure keeps them for its run.
struct BoardCells {
    pnode_t node = 0;
    int board = 0;
    char path[BOARD_CELL_SIZE];
    char model[BOARD_CELL_SIZE];
    char type[BOARD_CELL_SIZE];
    char version[BOARD_CELL_SIZE];
};

// Enumerates the next board of the walk into c; false at the end of the walk.
bool next_board(BoardCells& c) {
    return FindKvProm(&c.node, &c.board, c.path, c.model, c.type, c.version) != 0;
}

// The operator's answer to a question.
enum Answer { NO, YES, UNSEEN };

// Shows the prompt and reads the operator's answer: YES only for a line that
// begins with y or Y. A line longer than the buffer is read to its end and
// dropped, so that its tail cannot answer the next prompt; a NUL inside a
// line is one of its bytes, so it cannot make the next line part of this
// answer. UNSEEN when standard output could not take the question: an
// answer to a question the operator has not seen is not taken (it is said
// on standard error).
Answer ask(const char* prompt) {
    char answer[64];
    kvh_printf("%s", prompt);
    if (kvh_fflush(KVH_OUT) != 0 || kvh_ferror(KVH_OUT)) {
        kvh_fprintf(KVH_ERR, gettext("The question could not be shown on standard output, so no answer is "
                                     "taken; nothing has been written.\n"));
        return UNSEEN;
    }
    if (kvh_read_answer(answer, sizeof answer) < 0)
        return NO;
    return answer[0] == 'y' || answer[0] == 'Y' ? YES : NO;
}

// The status of a question that did not get a yes, or -1 after a yes.
int declined(Answer a) {
    return a == YES ? -1 : a == NO ? 25 : 1;
}

// After a walk: when it ended before the end of the board level, says on
// standard error where, once for each way a run's walks end so, and marks the
// run's status. last is the board the walk yielded last, -1 for none.
void check_walk_end(const BoardCells& c, int last) {
    static char said[1024];
    char where[128];
    if (last >= 0)
        kvh_snprintf(where, sizeof where, gettext("after board %d"), last);
    else
        kvh_snprintf(where, sizeof where, "%s", gettext("before the first board"));
    char message[1024];
    if (prom_failed_request != nullptr)
        kvh_snprintf(message, sizeof message,
                     gettext("Board enumeration ended %s: the device-tree request %s failed. Boards beyond it "
                             "were not reached.\n"),
                     where, prom_failed_request);
    else if (c.node != 0 && c.board == -1)
        kvh_snprintf(message, sizeof message,
                     gettext("Board enumeration ended %s, at a board node with neither \"board#\" nor "
                             "\"qpt-portid\". Boards beyond it were not reached.\n"),
                     where);
    else if (c.node != 0)
        kvh_snprintf(message, sizeof message,
                     gettext("Board enumeration ended at board %d (%s): its node has no flash PROM node "
                             "\"quarlet\". Boards beyond it were not reached.\n"),
                     c.board, c.path);
    else
        return; // the level's end
    walk_cut_short = true;
    if (strcmp(said, message) == 0)
        return;
    strcpy(said, message);
    kvh_fflush(KVH_OUT);
    kvh_fputs(message, KVH_ERR);
}

// A board the update walk has met: its number and its node's path, in a
// list of the walk's boards, the first met first.
struct MetBoard {
    int board;
    char node_path[BOARD_CELL_SIZE];
    MetBoard* next;
};

// Says why board c, which shares its number with a board the update walk met
// before, is passed over; false when its number is new (it is then recorded
// at *tail, which moves on).
bool shares_number(const BoardCells& c, MetBoard* met, MetBoard**& tail) {
    char node_path[BOARD_CELL_SIZE];
    FindKvPromPath(node_path);
    for (const MetBoard* m = met; m != nullptr; m = m->next) {
        if (m->board != c.board)
            continue;
        // The driver gives one number one device: it reaches the board met first.
        kvh_fflush(KVH_OUT);
        kvh_fprintf(KVH_ERR,
                    gettext("Board %d at %s is passed over: the board at %s has the same number, and "
                            "the one device %s cannot reach both.\n"),
                    c.board, node_path, m->node_path, c.path);
        return true;
    }
    MetBoard* m = static_cast<MetBoard*>(malloc(sizeof(MetBoard)));
    if (m == nullptr)
        exit(kelvane::_error(nullptr, "out of memory"));
    m->board = c.board;
    memcpy(m->node_path, node_path, sizeof m->node_path);
    m->next = nullptr;
    *tail = m;
    tail = &m->next;
    return false;
}

// Releases the list of the boards a walk has met.
void forget_met(MetBoard* met) {
    while (met != nullptr) {
        MetBoard* next = met->next;
        free(met);
        met = next;
    }
}

// Says on standard error that board was not updated, and what is known of its
// PROM: unchanged when no write can have reached the chip (the probe reports
// the board write-protected, or the identifier is not the chip's, so the chip
// never took a command); else it may hold no valid code.
void report_left_behind(int board, unsigned id) {
    kvh_fflush(KVH_OUT);
    if (is_write_protected(board) == 1)
        kvh_fprintf(KVH_ERR,
                    gettext("Board %d was not updated: it is write-protected, so no write reached its "
                            "PROM and the PROM is unchanged. Set its write enable and run the update "
                            "again.\n"),
                    board);
    else if (id != CHIP_ID)
        kvh_fprintf(KVH_ERR,
                    gettext("Board %d was not updated: its PROM answered the identifier %x, not the flash "
                            "chip's %x, so no write reached it and the PROM is unchanged.\n"),
                    board, id, CHIP_ID);
    else
        kvh_fprintf(KVH_ERR,
                    gettext("Board %d was not updated: the update failed %d passes in a "
                            "row. Its PROM may hold no valid code; do not power-cycle "
                            "the system before it is updated.\n"),
                    board, MAX_PASSES);
}

// Runs the update cycle on the open board until it passes or runs out of
// passes; true when it passed.
bool update_board(const unsigned char* image) {
    int result;
    do {
        if (count == MAX_PASSES)
            return false;
        ++count;
        result = EraseProm();
        if (result == 0)
            result = VerifyErase();
        if (result == 0)
            result = ProgramProm(image);
        if (result == 0)
            result = VerifyProgram(image);
    } while (result != 0);
    return true;
}

// Prints the customised NVRAM variables that an update may reset.
void report_nvram(const char* path) {
    NvramSetting* list = nvram_report = get_nvram_settings(path);
    if (list == nullptr)
        return;
    kvh_printf(gettext("\n\n**IMPORTANT**  As a consequence of the firmware upgrade that is about\n"
                       "to take place, it is very possible that the customized values in the\n"
                       "configuration variables will revert to their *default values* upon the\n"
                       "next system power-cycle or soft-reset.  If this happens, it could have\n"
                       "a significant effect on the behavior of the system after the power-cycle\n"
                       "or soft-reset.\n\n"
                       "Following is a list of the system's NVRAM configuration variables which\n"
                       "have been customized (i.e. they are different than the default values).\n"
                       "You may wish to write down the values of the indicated configuration\n"
                       "variables so that they may be restored (if necessary) after the next\n"
                       "power-cycle or soft-reset.\n\n"));
    for (NvramSetting* s = list; s != nullptr; s = s->next) {
        if (!s->customized)
            continue;
        kvh_printf(gettext("Name: %s\n"), s->name);
        kvh_printf(gettext("  Default: %s\n"), s->default_value);
        kvh_printf(gettext("  Current: %s\n"), s->current);
        kvh_printf("\n");
    }
}

} // namespace

bool UpdateBoard(int board, const char* type, const unsigned char* image) {
    count = 0;
    kvh_printf("\n");
    unsigned id = amd29f040_get_id();
    kvh_printf("Updating Board %d: Type '%s' (PromID=%x)\n", board, type, id);
    if (update_board(image))
        return true;
    report_left_behind(board, id);
    return false;
}

int UpdateAllBoards(const KvPromEntry* catalogue) {
    BoardCells c;
    int status = 0;
    MetBoard* met = nullptr;
    MetBoard** met_tail = &met;
    int last = -1;
    promopen(0);
    while (next_board(c)) {
        last = c.board;
        if (shares_number(c, met, met_tail)) {
            status = STATUS_BOARD_LEFT;
            continue;
        }
        if (strcmp(c.type, "mem") == 0)
            strcpy(c.type, "cpu");
        const unsigned char* image = FindKvPromImage(c.type, catalogue);
        if (image == reinterpret_cast<const unsigned char*>(KVPROM_UNRECOGNISED)) {
            kvh_printf(gettext("Unknown board %d: type '%s'\n"), c.board, c.type);
            continue;
        }
        if (image == reinterpret_cast<const unsigned char*>(KVPROM_UNSUPPORTED)) {
            kvh_printf(gettext("Unsupported board %d: type '%s'\n"), c.board, c.type);
            continue;
        }
        if (!has_section_magic(image)) {
            kvh_printf(gettext("Image is bad for type %s\n"), c.type);
            continue;
        }
        OpenProm(c.path, 0, 0);
        if (!UpdateBoard(c.board, c.type, image))
            status = STATUS_BOARD_LEFT;
        CloseProm();
    }
    forget_met(met);
    check_walk_end(c, last);
    promclose();
    return walk_cut_short ? STATUS_BOARD_LEFT : status;
}

int do_kelvane(const KvPromEntry* catalogue) {
    BoardCells c;
    int writable = 0;
    int last = -1;

    // Current revisions: the first walk.
    kvh_printf("\n");
    kvh_printf(gettext("Current System Board PROM Revisions:\n"));
    kvh_printf(gettext("------------------------------------\n"));
    promopen(0);
    while (next_board(c)) {
        OpenProm(c.path, 0, 0);
        kvh_printf(gettext("Board %2d: "), c.board);
        print_board_version(PromReadBase);
        CloseProm();
        last = c.board;
    }
    check_walk_end(c, last);
    promclose();

    // The carried images and their checksums; a bad one ends the program.
    kvh_printf("\n\n");
    kvh_printf(gettext("Available 'Update' Revisions:\n"));
    kvh_printf(gettext("-----------------------------\n"));
    print_available_version(catalogue);
    kvh_printf("\n");

    // Write-enable count: the second walk, from the top of the tree as the
    // others (from where the first one stopped, a board without a PROM node
    // would end this walk before the boards the first one listed). The NVRAM
    // report asks the last board it yields, which has a device.
    char report_path[BOARD_CELL_SIZE] = "";
    c.node = 0;
    last = -1;
    promopen(0);
    while (next_board(c)) {
        if (is_write_protected(c.board) == 0)
            ++writable;
        memcpy(report_path, c.path, sizeof report_path);
        last = c.board;
    }
    check_walk_end(c, last);
    promclose();
    if (writable == 0) {
        kvh_printf(gettext("FPROM Write Protected: Check Write Enable Jumper or Front Panel Key Switch.\n"));
        kvh_printf("\n");
        kvh_printf(gettext("flash-update of system aborted.\n"));
        return 1;
    }

    kvh_printf("\n");
    int refused = declined(ask(gettext("Do you wish to flash update your firmware? y/[n] : ")));
    if (refused >= 0)
        return refused;

    if (warnuser)
        report_nvram(report_path);

    kvh_printf("\n");
    refused = declined(ask(gettext("Are you sure you wish to continue? y/[n] : ")));
    if (refused >= 0)
        return refused;

    // Update: the third walk.
    int status = UpdateAllBoards(catalogue);
    if (kvh_ferror(KVH_OUT)) {
        // The operator's log ends early; the boards' outcome must not be lost with it.
        kvh_fprintf(KVH_ERR, gettext("Standard output could not be written from some point on; the update went "
                                     "on, and the exit status tells whether every board was updated.\n"));
    }
    return status; // walks cut short are in it
}
