// The board whose PROM is mapped now: its open board device and its two
// windows of 0x80000 bytes onto the same chip, the read-only one for status
// and data, the write-only one for commands and data.
#pragma once

extern int PromFD;
extern unsigned char* PromReadBase;
extern unsigned char* PromWriteBase;
