// The board whose PROM is mapped now: its open board device and its two
// windows onto the whole of the same chip, the read-only one for status and
// data, the write-only one for commands and data.
#pragma once

extern int PromFD;
extern unsigned char* PromReadBase;
extern unsigned char* PromWriteBase;

// Opens the board device at path and maps its register sets read_set (read
// only) and write_set (write only), then locks every page of the process.
// Any failure ends the process with status 1.
void OpenProm(const char* path, int read_set, int write_set);

// Unlocks, unmaps and closes what OpenProm set up; a failing step is
// reported and the others still run. The globals keep their stale values.
void CloseProm(void);

// Copies the whole PROM that OpenProm mapped last, PROM_WINDOW_SIZE bytes,
// into copy through the read accessor; reads only.
void ReadProm(unsigned char* copy);
