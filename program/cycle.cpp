#include "program/cycle.h"

#include "hardware/prom_window.h"
#include "platform/flash_access.h"
#include "program/amd29f040.h"
#include "program/window.h"

#include <libintl.h>

#include <cstdint>
#include <cstdio>

int count;

namespace {

constexpr std::uint32_t DOT_MASK = 0x3FFF; // one progress dot per 16 KiB

// Prints a step's heading, filled with the pass number, and shows it at once.
void print_heading(const char* heading) {
    std::printf(heading, count);
    std::fflush(stdout);
}

// Ends a step's line with its verdict.
void print_verdict(int result) {
    std::printf(result == 0 ? gettext("Done.\n") : gettext("Failed.\n"));
    std::fflush(stdout);
}

// The dot of the verification loops, after offset i has been checked.
void verify_dot(std::uint32_t i) {
    if ((i & DOT_MASK) == 0) {
        std::putchar('.');
        std::fflush(stdout);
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
    for (std::uint32_t i = 0; i < PROM_WINDOW_SIZE; ++i) {
        if (plat::flash_read8(PromReadBase + i) != 0xFF) {
            result = -1;
            std::fprintf(stderr, gettext("\rFLASH PROM offset 0x%x is not erased :"), i);
            // The observed value is a second read: a flaky cell shows itself.
            std::fprintf(stderr, gettext("  Expected 0xff, Observed 0x%02x\n"), plat::flash_read8(PromReadBase + i));
        }
        verify_dot(i);
    }
    std::printf(" ");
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
    for (std::uint32_t i = 0; i < PROM_WINDOW_SIZE; ++i) {
        if (plat::flash_read8(PromReadBase + i) != image[i]) {
            result = -1;
            std::fprintf(stderr, gettext("\rFLASH PROM offset 0x%x is not programmed : "), i);
            std::fprintf(stderr, gettext("  Expected 0x%02x, Observed 0x%02x\n"), image[i],
                         plat::flash_read8(PromReadBase + i));
        }
        verify_dot(i);
    }
    std::printf(" ");
    print_verdict(result);
    return result;
}
