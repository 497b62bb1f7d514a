/*
 * Answers the write-enable question by scanning the kernel statistics for the status register that
 * names the board, opening and closing them within each call.
 */
#include "program/kstat.h"

#include "hardware/board_status.h"
#include "platform/host.h"
#include "platform/libc.h"

#include <stdint.h>

using board_status::board_of;

int is_write_protected(int board) {
    kvh_kstat* kc = kvh_kstat_open();
    if (kc == nullptr) {
        kvh_fputs(gettext("kstat_open() failed\n"), KVH_ERR);
        return -1;
    }
    int result = -1;
    // The board controllers are published as instances 0 to 15, one per slot.
    for (int instance = 0; instance < board_status::BOARD_SLOTS; ++instance) {
        uint32_t bsr;
        // The read comes first: when it fails, the short circuit keeps the unset bsr from being
        // decoded.
        if (kvh_kstat_read_u32(kc, board_status::KSTAT_MODULE, instance, board_status::KSTAT_NAME,
                               board_status::KSTAT_VALUE, &bsr) != 0 ||
            board_of(bsr) != board)
            continue;
        result = board_status::write_enabled(bsr) ? 0 : 1;
        break;
    }
    // The match leaves by break, not return, so the handle is closed here either way.
    kvh_kstat_close(kc);
    return result;
}
