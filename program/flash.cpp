#include "program/flash.h"

#include "program/amd29f040.h"
#include "program/cycle.h"
#include "program/images.h"
#include "platform/firmware_image.h"
#include "program/kstat.h"
#include "program/nvram.h"
#include "program/promif.h"
#include "program/util.h"
#include "program/window.h"

#include <libintl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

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

// The status of an update whose walk ran to its end but left a board behind.
constexpr int STATUS_BOARD_LEFT = 1;

// The cells board enumeration fills; the procedure keeps them for its run.
struct BoardCells {
    pnode_t node = 0;
    int board = 0;
    char path[257];
    char model[257];
    char type[257];
    char version[257];
};

// Enumerates the next board of the walk into c; false at the end of the walk.
bool next_board(BoardCells& c) {
    return FindKvProm(&c.node, &c.board, c.path, c.model, c.type, c.version) != 0;
}

// Shows the prompt and reads the operator's answer; true only for a line
// that begins with y or Y. A line longer than the buffer is read to its end
// and dropped, so that its tail cannot answer the next prompt.
bool confirmed(const char* prompt) {
    char answer[64];
    std::printf("%s", prompt);
    std::fflush(stdout);
    if (std::fgets(answer, sizeof answer, stdin) == nullptr)
        return false;
    if (std::strchr(answer, '\n') == nullptr) {
        int c;
        do
            c = std::getchar();
        while (c != EOF && c != '\n');
    }
    return answer[0] == 'y' || answer[0] == 'Y';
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
    std::printf(gettext(
        "\n\n**IMPORTANT**  As a consequence of the firmware upgrade that is about\n"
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
        std::printf(gettext("Name: %s\n"), s->name);
        std::printf(gettext("  Default: %s\n"), s->default_value);
        std::printf(gettext("  Current: %s\n"), s->current);
        std::printf("\n");
    }
}

} // namespace

bool UpdateBoard(int board, const char* type, const unsigned char* image) {
    count = 0;
    std::printf("\n");
    unsigned id = amd29f040_get_id();
    std::printf("Updating Board %d: Type '%s' (PromID=%x)\n", board, type, id);
    if (update_board(image))
        return true;
    std::fflush(stdout);
    std::fprintf(stderr,
                 gettext("Board %d was not updated: the update failed %d passes in a "
                         "row. Its PROM may hold no valid code; do not power-cycle "
                         "the system before it is updated.\n"),
                 board, MAX_PASSES);
    return false;
}

int do_kelvane(const KvPromEntry* catalogue) {
    BoardCells c;
    int writable = 0;
    int status = 0;

    // Current revisions: the first walk.
    std::printf("\n");
    std::printf(gettext("Current System Board PROM Revisions:\n"));
    std::printf(gettext("------------------------------------\n"));
    promopen(0);
    while (next_board(c)) {
        OpenProm(c.path, 0, 0);
        std::printf(gettext("Board %2d: "), c.board);
        print_version(PromReadBase, 0);
        CloseProm();
    }
    promclose();

    // The carried images and their checksums; a bad one ends the program.
    std::printf("\n\n");
    std::printf(gettext("Available 'Update' Revisions:\n"));
    std::printf(gettext("-----------------------------\n"));
    print_available_version(catalogue);
    std::printf("\n");

    // Write-enable count: the second walk, from where the first one stopped.
    promopen(0);
    while (next_board(c))
        if (is_write_protected(c.board) == 0)
            ++writable;
    promclose();
    if (writable == 0) {
        std::printf(gettext(
            "FPROM Write Protected: Check Write Enable Jumper or Front Panel Key Switch.\n"));
        std::printf("\n");
        std::printf(gettext("flash-update of system aborted.\n"));
        return 1;
    }

    std::printf("\n");
    if (!confirmed(gettext("Do you wish to flash update your firmware? y/[n] : ")))
        return 25;

    if (warnuser)
        report_nvram(c.path);

    std::printf("\n");
    if (!confirmed(gettext("Are you sure you wish to continue? y/[n] : ")))
        return 25;

    // Update: the third walk.
    c.node = 0;
    promopen(0);
    while (next_board(c)) {
        if (std::strcmp(c.type, "mem") == 0)
            std::strcpy(c.type, "cpu");
        const unsigned char* image = FindKvPromImage(c.type, catalogue);
        if (image == reinterpret_cast<const unsigned char*>(KVPROM_UNRECOGNISED)) {
            std::printf(gettext("Unknown board %d: type '%s'\n"), c.board, c.type);
            continue;
        }
        if (image == reinterpret_cast<const unsigned char*>(KVPROM_UNSUPPORTED)) {
            std::printf(gettext("Unsupported board %d: type '%s'\n"), c.board, c.type);
            continue;
        }
        if (get_be32(image + PSH_MAGIC) != PROM_MAGIC) {
            std::printf(gettext("Image is bad for type %s\n"), c.type);
            continue;
        }
        OpenProm(c.path, 0, 0);
        if (!UpdateBoard(c.board, c.type, image))
            status = STATUS_BOARD_LEFT;
        CloseProm();
    }
    promclose();
    return status;
}
