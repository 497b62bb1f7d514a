#include "program/flash.h"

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
#include "program/walk.h"
#include "program/window.h"

#include <stdint.h>

// The NVRAM report list, kept until the process ends. Program-wide, so that
// the list stays reachable (a leak checker sees it held, not lost).
NvramSetting* nvram_report = nullptr;

namespace {

// The status of an update whose walk ran to its end but left a board behind,
// and of a run whose walk of the boards ended before the last board.
constexpr int STATUS_BOARD_LEFT = 1;

// Says why board c, which shares its number with a board the update walk met
// before, is passed over; false when its number is new (it is then recorded
// at *tail, which moves on).
bool shares_number(const BoardCells& c, MetBoard* met, MetBoard**& tail) {
    char node_path[BOARD_CELL_SIZE];
    FindKvPromPath(node_path);
    if (const MetBoard* m = find_met(met, c.board)) {
        // The driver gives one number one device: it reaches the board met first.
        kvh_fflush(KVH_OUT);
        kvh_fprintf(KVH_ERR,
                    gettext("Board %d at %s is passed over: the board at %s has the same number, and "
                            "the one device %s cannot reach both.\n"),
                    c.board, node_path, m->node_path, c.path);
        return true;
    }
    record_met(tail, c.board, node_path);
    return false;
}

// Says on standard error that board was not updated, and what is known of its
// PROM: unchanged when no write can have reached the chip (the probe reports
// the board write-protected, or the identifier is not the chip's, so the chip
// never took a command); else it may hold no valid code.
void report_left_behind(int board, unsigned id) {
    kvh_fflush(KVH_OUT);
    switch (left_behind(board, id)) {
        case LeftBehind::write_protected:
            kvh_fprintf(KVH_ERR,
                        gettext("Board %d was not updated: it is write-protected, so no write reached its "
                                "PROM and the PROM is unchanged. Set its write enable and run the update "
                                "again.\n"),
                        board);
            break;
        case LeftBehind::foreign_chip:
            kvh_fprintf(KVH_ERR,
                        gettext("Board %d was not updated: its PROM answered the identifier %x, not the flash "
                                "chip's %x, so no write reached it and the PROM is unchanged.\n"),
                        board, id, CHIP_ID);
            break;
        case LeftBehind::may_hold_no_code:
            kvh_fprintf(KVH_ERR,
                        gettext("Board %d was not updated: the update failed %d passes in a "
                                "row. Its PROM may hold no valid code; do not power-cycle "
                                "the system before it is updated.\n"),
                        board, MAX_PASSES);
            break;
    }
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
    kvh_printf("\n");
    unsigned id = amd29f040_get_id();
    kvh_printf("Updating Board %d: Type '%s' (PromID=%x)\n", board, type, id);
    if (RunPasses(image))
        return true;
    report_left_behind(board, id);
    return false;
}

int UpdateAllBoards(const KvPromEntry* catalogue) {
    BoardWalk w;
    BoardCells& c = w.c;
    int status = 0;
    begin_walk(w);
    while (walk_next(w)) {
        if (shares_number(c, w.met, w.met_tail)) {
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
    end_walk(w);
    return walk_cut_short ? STATUS_BOARD_LEFT : status;
}

int do_kelvane(const KvPromEntry* catalogue) {
    BoardWalk w;
    const BoardCells& c = w.c;
    int writable = 0;

    // Current revisions: the first walk.
    kvh_printf("\n");
    kvh_printf(gettext("Current System Board PROM Revisions:\n"));
    kvh_printf(gettext("------------------------------------\n"));
    begin_walk(w);
    while (walk_next(w)) {
        OpenProm(c.path, 0, 0);
        kvh_printf(gettext("Board %2d: "), c.board);
        print_board_version(PromReadBase);
        CloseProm();
    }
    end_walk(w);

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
    begin_walk(w);
    while (walk_next(w)) {
        if (is_write_protected(c.board) == 0)
            ++writable;
        memcpy(report_path, c.path, sizeof report_path);
    }
    end_walk(w);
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
