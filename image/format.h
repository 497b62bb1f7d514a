// The firmware image format: the fixed image size, the 32-byte section header
// with its big-endian fields and the section checksum. Plain bytes in, plain
// values out, with no bus access and no platform call, so that the program,
// the image builder and the simulator's PROM contents share exactly these
// rules. Nothing outside image/ knows an offset of the header.
#pragma once

#include "hardware/prom_window.h"

#include <stddef.h>
#include <stdint.h>

// An image is the whole content of one board's flash PROM.
inline constexpr uint32_t PROM_IMAGE_SIZE = PROM_WINDOW_SIZE;
inline constexpr uint32_t PROM_HEADER_SIZE = 32;
// "TGRX", compared as one big-endian word.
inline constexpr uint32_t PROM_MAGIC = 0x54475258;

// Byte offsets of the header fields; multi-byte fields are big-endian.
inline constexpr size_t PSH_MAGIC = 0;  // 4 bytes
inline constexpr size_t PSH_LENGTH = 4; // 4 bytes, signed count of data bytes
inline constexpr size_t PSH_TYPE = 8;   // signed board-type code
inline constexpr size_t PSH_RESERVED1 = 9;
inline constexpr size_t PSH_CKSUM = 10;     // 2 bytes
inline constexpr size_t PSH_RESERVED2 = 12; // 4 bytes
inline constexpr size_t PSH_NAME = 16;      // 6 bytes, NUL-ended inside the field
inline constexpr size_t PSH_NAME_SIZE = 6;
inline constexpr size_t PSH_YEAR = 22; // 2 bytes
inline constexpr size_t PSH_MONTH = 24;
inline constexpr size_t PSH_DAY = 25;
inline constexpr size_t PSH_HOUR = 26;
inline constexpr size_t PSH_MINUTE = 27;
inline constexpr size_t PSH_MAJOR = 28;
inline constexpr size_t PSH_MINOR = 29;
inline constexpr size_t PSH_MICRO = 30;
inline constexpr size_t PSH_RESERVED3 = 31;
// The fields tile the 32 bytes with no gap and no overlap.
static_assert(PSH_LENGTH == PSH_MAGIC + 4 && PSH_TYPE == PSH_LENGTH + 4);
static_assert(PSH_RESERVED1 == PSH_TYPE + 1 && PSH_CKSUM == PSH_RESERVED1 + 1);
static_assert(PSH_RESERVED2 == PSH_CKSUM + 2 && PSH_NAME == PSH_RESERVED2 + 4);
static_assert(PSH_YEAR == PSH_NAME + PSH_NAME_SIZE && PSH_MONTH == PSH_YEAR + 2);
static_assert(PSH_DAY == PSH_MONTH + 1 && PSH_HOUR == PSH_DAY + 1 && PSH_MINUTE == PSH_HOUR + 1);
static_assert(PSH_MAJOR == PSH_MINUTE + 1 && PSH_MINOR == PSH_MAJOR + 1 && PSH_MICRO == PSH_MINOR + 1);
static_assert(PSH_RESERVED3 == PSH_MICRO + 1 && PSH_RESERVED3 + 1 == PROM_HEADER_SIZE);

// A section header's fields as values of this host. Not an overlay: it is
// filled from the 32 bytes by decode_section_header, never by a copy.
struct PromSectionHeader {
    uint32_t magic;
    int32_t length;
    int8_t type;
    uint16_t cksum;
    char name[PSH_NAME_SIZE + 1]; // the field's six bytes and a NUL of our own
    uint16_t year;
    uint8_t month, day, hour, minute;
    uint8_t major, minor, micro;
};

// The 16-bit big-endian value at p.
uint16_t get_be16(const unsigned char* p);

// The 32-bit big-endian value at p.
uint32_t get_be32(const unsigned char* p);

// Stores v big-endian at p.
void put_be16(unsigned char* p, uint16_t v);

// Stores v big-endian at p.
void put_be32(unsigned char* p, uint32_t v);

// The header whose 32 bytes are at raw.
PromSectionHeader decode_section_header(const unsigned char* raw);

// Writes h as 32 header bytes at raw, the reserved bytes zero; the name is
// copied up to its NUL and the rest of the field is zero.
void encode_section_header(const PromSectionHeader& h, unsigned char* raw);

// Whether the header whose first four bytes are at raw begins with the magic.
bool has_section_magic(const unsigned char* raw);

// The version as one number, major.minor.micro -> 0xMMmmuu, for comparing.
uint32_t section_version(const PromSectionHeader& h);

// Whether a section at offset with this data length lies inside an image:
// offset + 32 + length <= image size, and length is not negative.
bool section_inside_image(uint32_t offset, int32_t length);

// The section checksum of count bytes at data: the sum of big-endian words (an
// odd last byte added as a low-order value), carries out of bit 15 dropped,
// complemented, 0 turned into 0xFFFF; the 16-bit pattern as a signed value.
int16_t checksum(const unsigned char* data, int32_t count);

// Writes h as the header at raw of the section whose h.length data bytes
// already follow it, with the magic and the checksum of that data.
void seal_section(PromSectionHeader h, unsigned char* raw);
