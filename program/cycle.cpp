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

constexpr uint32_t DOT_BYTES = 0x4000; // one progress dot per 16 KiB
static_assert(PROM_WINDOW_SIZE % DOT_BYTES == 0, "the verification loops take whole runs of DOT_BYTES");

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

// The dot of the verification loops, shown at once: after the first offset
// of each DOT_BYTES has been checked.
void verify_dot() {
    kvh_putchar('.');
    kvh_fflush(KVH_OUT);
}

// Whether the byte at offset of the read window read reads erased; when
// not, says so on standard error, the observed value a second read: a flaky
// cell shows itself.
inline bool erased_at(const unsigned char* read, uint32_t offset) {
    if (kvh_flash_read8(read + offset) == 0xFF)
        return true;
    kvh_fprintf(KVH_ERR, gettext("\rFLASH PROM offset 0x%x is not erased :"), offset);
    kvh_fprintf(KVH_ERR, gettext("  Expected 0xff, Observed 0x%02x\n"), kvh_flash_read8(read + offset));
    return false;
}

// Whether the byte at offset of the read window read reads as image's;
// when not, says so as erased_at does.
inline bool programmed_at(const unsigned char* read, const unsigned char* image, uint32_t offset) {
    if (kvh_flash_read8(read + offset) == image[offset])
        return true;
    kvh_fprintf(KVH_ERR, gettext("\rFLASH PROM offset 0x%x is not programmed : "), offset);
    kvh_fprintf(KVH_ERR, gettext("  Expected 0x%02x, Observed 0x%02x\n"), image[offset],
                kvh_flash_read8(read + offset));
    return false;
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
    // The window's base in a local, loaded once (see amd29f040.cpp); the
    // dot after the first byte of each DOT_BYTES, outside the inner loop.
    const unsigned char* const read = PromReadBase;
    for (uint32_t run = 0; run < PROM_WINDOW_SIZE; run += DOT_BYTES) {
        if (!erased_at(read, run))
            result = -1;
        verify_dot();
        for (uint32_t i = run + 1; i < run + DOT_BYTES; ++i)
            if (!erased_at(read, i))
                result = -1;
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
    const unsigned char* const read = PromReadBase; // as in VerifyErase
    for (uint32_t run = 0; run < PROM_WINDOW_SIZE; run += DOT_BYTES) {
        if (!programmed_at(read, image, run))
            result = -1;
        verify_dot();
        for (uint32_t i = run + 1; i < run + DOT_BYTES; ++i)
            if (!programmed_at(read, image, i))
                result = -1;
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
