// The firmware image format: the fixed image size, the 32-byte section header
// with its big-endian fields, the board-type codes and the section checksum.
// Plain bytes in, plain values out, with no bus access and no platform call,
// so that the program, the firmware image builder and the simulator's PROM
// contents share exactly these rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// An image is the whole content of one board's flash PROM.
inline constexpr std::uint32_t PROM_IMAGE_SIZE = 0x80000;
inline constexpr std::uint32_t PROM_HEADER_SIZE = 32;
// "TGRX", compared as one big-endian word.
inline constexpr std::uint32_t PROM_MAGIC = 0x54475258;

// Byte offsets of the header fields; multi-byte fields are big-endian.
inline constexpr std::size_t PSH_MAGIC = 0;      // 4 bytes
inline constexpr std::size_t PSH_LENGTH = 4;     // 4 bytes, signed count of data bytes
inline constexpr std::size_t PSH_TYPE = 8;       // signed board-type code
inline constexpr std::size_t PSH_RESERVED1 = 9;
inline constexpr std::size_t PSH_CKSUM = 10;     // 2 bytes
inline constexpr std::size_t PSH_RESERVED2 = 12; // 4 bytes
inline constexpr std::size_t PSH_NAME = 16;      // 6 bytes, NUL-ended inside the field
inline constexpr std::size_t PSH_NAME_SIZE = 6;
inline constexpr std::size_t PSH_YEAR = 22;      // 2 bytes
inline constexpr std::size_t PSH_MONTH = 24;
inline constexpr std::size_t PSH_DAY = 25;
inline constexpr std::size_t PSH_HOUR = 26;
inline constexpr std::size_t PSH_MINUTE = 27;
inline constexpr std::size_t PSH_MAJOR = 28;
inline constexpr std::size_t PSH_MINOR = 29;
inline constexpr std::size_t PSH_MICRO = 30;
inline constexpr std::size_t PSH_RESERVED3 = 31;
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
    std::uint32_t magic;
    std::int32_t length;
    std::int8_t type;
    std::uint16_t cksum;
    char name[PSH_NAME_SIZE + 1]; // the field's six bytes and a NUL of our own
    std::uint16_t year;
    std::uint8_t month, day, hour, minute;
    std::uint8_t major, minor, micro;
};

// The version that CPU firmware must reach not to raise warnuser: 3.2.9.
inline constexpr std::uint32_t WARN_VERSION = 0x030209;

// One known board-type code: its name and where its second section starts.
struct BoardType {
    std::int8_t code;
    const char* name;
    std::uint32_t second_offset;
};
inline constexpr BoardType board_types[] = {
    {1, "cpu", 0x40000},
    {2, "dual-kort", 0x70000},
    {3, "qpt-kort", 0x70000},
    {4, "dual-pci", 0x70000},
    {5, "dual-kort-mivo+", 0x70000},
    {6, "qpt-kort-mivo+", 0x70000},
};

// Board-type descriptions, indexed by type code 0 to 6.
inline constexpr const char* descriptions[7] = {
    "(unknown)", "CPU/Memory", "I/O Type 1", "I/O Type 2", "I/O Type 3", "I/O Type 4", "I/O Type 5",
};

// The 16-bit big-endian value at p.
inline std::uint16_t get_be16(const unsigned char* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// The 32-bit big-endian value at p.
inline std::uint32_t get_be32(const unsigned char* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// Stores v big-endian at p.
inline void put_be16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

// Stores v big-endian at p.
inline void put_be32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// The header whose 32 bytes are at raw.
inline PromSectionHeader decode_section_header(const unsigned char* raw) {
    PromSectionHeader h{};
    h.magic = get_be32(raw + PSH_MAGIC);
    h.length = static_cast<std::int32_t>(get_be32(raw + PSH_LENGTH));
    h.type = static_cast<std::int8_t>(raw[PSH_TYPE]);
    h.cksum = get_be16(raw + PSH_CKSUM);
    for (std::size_t i = 0; i < PSH_NAME_SIZE; ++i)
        h.name[i] = static_cast<char>(raw[PSH_NAME + i]);
    h.name[PSH_NAME_SIZE] = '\0';
    h.year = get_be16(raw + PSH_YEAR);
    h.month = raw[PSH_MONTH];
    h.day = raw[PSH_DAY];
    h.hour = raw[PSH_HOUR];
    h.minute = raw[PSH_MINUTE];
    h.major = raw[PSH_MAJOR];
    h.minor = raw[PSH_MINOR];
    h.micro = raw[PSH_MICRO];
    return h;
}

// Writes h as 32 header bytes at raw, the reserved bytes zero; the name is
// copied up to its NUL and the rest of the field is zero.
inline void encode_section_header(const PromSectionHeader& h, unsigned char* raw) {
    for (std::size_t i = 0; i < PROM_HEADER_SIZE; ++i)
        raw[i] = 0;
    put_be32(raw + PSH_MAGIC, h.magic);
    put_be32(raw + PSH_LENGTH, static_cast<std::uint32_t>(h.length));
    raw[PSH_TYPE] = static_cast<unsigned char>(h.type);
    put_be16(raw + PSH_CKSUM, h.cksum);
    for (std::size_t i = 0; i < PSH_NAME_SIZE && h.name[i] != '\0'; ++i)
        raw[PSH_NAME + i] = static_cast<unsigned char>(h.name[i]);
    put_be16(raw + PSH_YEAR, h.year);
    raw[PSH_MONTH] = h.month;
    raw[PSH_DAY] = h.day;
    raw[PSH_HOUR] = h.hour;
    raw[PSH_MINUTE] = h.minute;
    raw[PSH_MAJOR] = h.major;
    raw[PSH_MINOR] = h.minor;
    raw[PSH_MICRO] = h.micro;
}

// The version as one number, major.minor.micro -> 0xMMmmuu, for comparing.
inline std::uint32_t section_version(const PromSectionHeader& h) {
    return (static_cast<std::uint32_t>(h.major) << 16) | (static_cast<std::uint32_t>(h.minor) << 8) | h.micro;
}

// Whether a section at offset with this data length lies inside an image:
// offset + 32 + length <= image size, and length is not negative.
inline bool section_inside_image(std::uint32_t offset, std::int32_t length) {
    return length >= 0 &&
           static_cast<std::uint64_t>(offset) + PROM_HEADER_SIZE + static_cast<std::uint64_t>(length) <= PROM_IMAGE_SIZE;
}

// The section checksum of count bytes at data: the sum of big-endian words (an
// odd last byte added as a low-order value), carries out of bit 15 dropped,
// complemented, 0 turned into 0xFFFF; the 16-bit pattern as a signed value.
inline std::int16_t checksum(const unsigned char* data, std::int32_t count) {
    std::uint32_t sum = 0;
    std::int32_t left = count;
    while (left > 1) {
        sum += (static_cast<std::uint32_t>(data[0]) << 8) | data[1];
        data += 2;
        left -= 2;
    }
    if (left == 1)
        sum += data[0];
    std::uint16_t result = static_cast<std::uint16_t>(0xFFFFu - (sum & 0xFFFFu));
    if (result == 0)
        result = 0xFFFF;
    return static_cast<std::int16_t>(result);
}

// Writes h as the header at raw of the section whose h.length data bytes
// already follow it, with the magic and the checksum of that data.
inline void seal_section(PromSectionHeader h, unsigned char* raw) {
    h.magic = PROM_MAGIC;
    h.cksum = static_cast<std::uint16_t>(checksum(raw + PROM_HEADER_SIZE, h.length));
    encode_section_header(h, raw);
}

// A section's version as the listing prints it: major.minor.micro.
struct SectionVersion {
    std::uint8_t major = 0, minor = 0, micro = 0;
};

// A section's date stamp.
struct SectionDate {
    std::uint16_t year = 0;
    std::uint8_t month = 0, day = 0, hour = 0, minute = 0;
};

// Takes a decimal number of 1 to max_digits digits off the front of s.
inline bool take_number(std::string_view& s, std::size_t max_digits, unsigned& v) {
    std::size_t n = 0;
    v = 0;
    while (n < s.size() && n < max_digits && s[n] >= '0' && s[n] <= '9')
        v = v * 10 + static_cast<unsigned>(s[n++] - '0');
    s.remove_prefix(n);
    return n > 0;
}

// Takes the character c off the front of s.
inline bool take_char(std::string_view& s, char c) {
    if (s.empty() || s.front() != c)
        return false;
    s.remove_prefix(1);
    return true;
}

// Reads "A.B.C", each part 0 to 255, the form the revision listing prints;
// false (v unchanged) when text is not one.
inline bool parse_section_version(std::string_view text, SectionVersion& v) {
    unsigned a, b, c;
    if (!take_number(text, 3, a) || !take_char(text, '.') || !take_number(text, 3, b) || !take_char(text, '.') ||
        !take_number(text, 3, c) || !text.empty() || a > 255 || b > 255 || c > 255)
        return false;
    v = SectionVersion{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c)};
    return true;
}

// Reads a date stamp "YYYY/MM/DD HH:MM", the form the revision listing
// prints; "YYYY-MM-DD HH:MM" is read too. The year is 0 to 65535, the other
// parts one or two digits in their calendar's range; false (d unchanged)
// when text is not one.
inline bool parse_section_date(std::string_view text, SectionDate& d) {
    unsigned y, mo, da, h, mi;
    char sep = text.find('/') != std::string_view::npos ? '/' : '-';
    if (!take_number(text, 5, y) || !take_char(text, sep) || !take_number(text, 2, mo) || !take_char(text, sep) ||
        !take_number(text, 2, da) || !take_char(text, ' ') || !take_number(text, 2, h) || !take_char(text, ':') ||
        !take_number(text, 2, mi) || !text.empty() || y > 65535 || mo < 1 || mo > 12 || da < 1 || da > 31 ||
        h > 23 || mi > 59)
        return false;
    d = SectionDate{static_cast<std::uint16_t>(y), static_cast<std::uint8_t>(mo), static_cast<std::uint8_t>(da),
                    static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(mi)};
    return true;
}
