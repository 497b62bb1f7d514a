#include "program/kstat.h"

#include "hardware/board_status.h"
#include "platform/kstat.h"

#include <libintl.h>

#include <cstdint>
#include <cstdio>

using board_status::board_of;

int is_write_protected(int board) {
    kstat_ctl_t* kc = kstat_open();
    if (kc == nullptr) {
        std::fputs(gettext("kstat_open() failed\n"), stderr);
        return -1;
    }
    int result = -1;
    // The board controllers are published as instances 0 to 15, one per slot.
    for (int instance = 0; instance < board_status::BOARD_SLOTS; ++instance) {
        kstat_t* ks = kstat_lookup(kc, "unix", instance, "zdv");
        if (ks == nullptr || kstat_read(kc, ks, nullptr) == -1)
            continue;
        auto* bsr = static_cast<kstat_named_t*>(kstat_data_lookup(ks, "bsr"));
        if (bsr == nullptr || board_of(bsr->value.ui32) != board)
            continue;
        result = board_status::write_enabled(bsr->value.ui32) ? 0 : 1;
        break;
    }
    kstat_close(kc);
    return result;
}
