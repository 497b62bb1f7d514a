#include "program/cycle.h"

#include "hardware/prom_window.h"
#include "platform/host.h"
#include "platform/libc.h"
#include "program/amd29f040.h"
#include "program/kstat.h"
#include "program/window.h"

#include <stdint.h>

int count;

namespace {

constexpr uint32_t DOT_MASK = 0x3FFF; // one progress dot per 16 KiB

// Prints a step's heading, filled with the pass number, and shows it at once.
void print_heading(const char* heading) {
    kvh_printf(heading, count);
    kvh_fflush(KVH_OUT);
}

// Ends a step's line with its verdict.
void print_verdict(int result) {
    kvh_printf(result == 0 ? gettext("Done.\n") : gettext("Failed.\n"));
    kvh_fflush(KVH_OUT);
}

// The dot of the verification loops, after offset i has been checked.
void verify_dot(uint32_t i) {
    if ((i & DOT_MASK) == 0) {
        kvh_putchar('.');
        kvh_fflush(KVH_OUT);
    }
}

} // namespace

int EraseProm(void) {
    print_heading(gettext("%d Erasing           "));
    int result = amd29f040_erase();
    print_verdict(result);
    return result;
}

int VerifyErase(void) {
    int result = 0;
    print_heading(gettext("%d Verifying Erase   "));
    for (uint32_t i = 0; i < PROM_WINDOW_SIZE; ++i) {
        if (kvh_flash_read8(PromReadBase + i) != 0xFF) {
            result = -1;
            kvh_fprintf(KVH_ERR, gettext("\rFLASH PROM offset 0x%x is not erased :"), i);
            // The observed value is a second read: a flaky cell shows itself.
            kvh_fprintf(KVH_ERR, gettext("  Expected 0xff, Observed 0x%02x\n"), kvh_flash_read8(PromReadBase + i));
        }
        verify_dot(i);
    }
    kvh_printf(" ");
    print_verdict(result);
    return result;
}

int ProgramProm(const unsigned char* image) {
    print_heading(gettext("%d Programming       "));
    int result = amd29f040_program(image, 0, PROM_WINDOW_SIZE);
    print_verdict(result);
    return result;
}

int VerifyProgram(const unsigned char* image) {
    int result = 0;
    print_heading(gettext("%d Verifying Program "));
    for (uint32_t i = 0; i < PROM_WINDOW_SIZE; ++i) {
        if (kvh_flash_read8(PromReadBase + i) != image[i]) {
            result = -1;
            kvh_fprintf(KVH_ERR, gettext("\rFLASH PROM offset 0x%x is not programmed : "), i);
            kvh_fprintf(KVH_ERR, gettext("  Expected 0x%02x, Observed 0x%02x\n"), image[i],
                        kvh_flash_read8(PromReadBase + i));
        }
        verify_dot(i);
    }
    kvh_printf(" ");
    print_verdict(result);
    return result;
}

// A verify failure from a marginal cell or a disturbed write clears on the
// next pass; a board that fails MAX_PASSES in a row has a fault that more
// passes do not mend (a sector that will not erase, a chip whose writes are
// disabled), and every pass costs an erase cycle of the chip's limited
// endurance and about 12 s of the operator's time on real hardware.
bool RunPasses(const unsigned char* image) {
    int result;
    count = 0;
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

LeftBehind left_behind(int board, unsigned id) {
    if (is_write_protected(board) == 1)
        return LeftBehind::write_protected;
    if (id != CHIP_ID)
        return LeftBehind::foreign_chip;
    return LeftBehind::may_hold_no_code;
}
