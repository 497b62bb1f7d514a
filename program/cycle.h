// The board update cycle: erase, verify the erase, program, verify the
// program, each with its one progress line; and the bounded passes of it
// that every write of a board's PROM runs.
#pragma once

#include "hardware/am29f040.h"

// The pass number of the board being updated, shown on every step line.
extern int count;

// Erases the whole PROM; 0, or -1 when a sector fails.
int EraseProm(void);
// Checks that every byte reads erased, reporting each one that does not; 0 or -1.
int VerifyErase(void);
// Programs the whole PROM from image, byte for byte from offset 0 (an image is
// one PROM's contents); 0, or -1 when a byte fails.
int ProgramProm(const unsigned char* image);
// Checks every byte against image, reporting each mismatch; 0 or -1.
int VerifyProgram(const unsigned char* image);

// Passes of the update cycle a board gets before it is left.
inline constexpr int MAX_PASSES = 5;

// The identifier an Am29F040 answers in autoselect mode.
inline constexpr unsigned CHIP_ID = (unsigned{am29f040::MANUFACTURER_AMD} << 8) | am29f040::DEVICE_AM29F040;

// Runs passes of the cycle with image on the board OpenProm mapped last,
// count from 1, until one passes or MAX_PASSES have failed; true when one passed.
bool RunPasses(const unsigned char* image);

// What is known of the PROM of a board whose passes all failed.
enum class LeftBehind {
    write_protected, // the probe reports it write-protected: no write reached the chip
    foreign_chip,    // it answered another identifier than CHIP_ID: the chip never took a command
    may_hold_no_code // its erase or programming began
};
// Which of the above board is, whose chip answered id.
LeftBehind left_behind(int board, unsigned id);
