// The 29F040 flash chip command set: unlock, sector erase, byte program,
// identify and reset, with the status polling that tells when an erase or a
// write has finished or failed. Works on the board mapped last (window.h).
#pragma once

#include <stdint.h>

// Sector start offsets, in erase order.
extern const uint32_t amd29f040[8];

// Manufacturer code (bits 15..8) and device code (bits 7..0) of the chip.
unsigned int amd29f040_get_id();
// Erases the sector starting at offset; 0, or -1 when the chip fails or times out.
int amd29f040_block_erase(uint32_t offset);
// Erases the eight sectors in table order, four dots per sector; 0 or -1.
int amd29f040_erase();
// Programs the low 8 bits of data at offset; 0 or -1. Writes no reset on success or DQ5.
int amd29f040_byte_program(int data, uint32_t offset);
// Programs length bytes from source at offset on, a dot per 16 KiB left; 0 or -1.
int amd29f040_program(const unsigned char* source, uint32_t offset, uint32_t length);
