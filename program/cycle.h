// The board update cycle: erase, verify the erase, program, verify the
// program, each with its one progress line.
#pragma once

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
