#include "program/kstat.h"

#include "platform/kstat.h"

#include <libintl.h>

#include <cstdint>
#include <cstdio>

namespace {

// The board controllers are published as instances 0 to 15, one per slot.
constexpr int ZDV_INSTANCES = 16;
// Board status register: PROM write enable, and the board number's bits
// (bit 0 in bit 16, bits 1..3 in bits 13..15).
constexpr std::uint32_t BSR_WRITE_ENABLE = 0x20;

int bsr_board(std::uint32_t bsr) {
    return static_cast<int>(((bsr >> 16) & 1u) | ((bsr >> 12) & 0xEu));
}

} // namespace

int is_write_protected(int board) {
    kstat_ctl_t* kc = kstat_open();
    if (kc == nullptr) {
        std::fputs(gettext("kstat_open() failed\n"), stderr);
        return -1;
    }
    int result = -1;
    for (int instance = 0; instance < ZDV_INSTANCES; ++instance) {
        kstat_t* ks = kstat_lookup(kc, "unix", instance, "zdv");
        if (ks == nullptr || kstat_read(kc, ks, nullptr) == -1)
            continue;
        auto* bsr = static_cast<kstat_named_t*>(kstat_data_lookup(ks, "bsr"));
        if (bsr == nullptr || bsr_board(bsr->value.ui32) != board)
            continue;
        result = (bsr->value.ui32 & BSR_WRITE_ENABLE) ? 0 : 1;
        break;
    }
    kstat_close(kc);
    return result;
}
