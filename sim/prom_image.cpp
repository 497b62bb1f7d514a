#include "sim/prom_image.h"

#include <cstring>

namespace sim {
namespace {

constexpr std::uint32_t HEADER_SIZE = 32;
// Second sections are small: a power-on self test beside the boot firmware.
constexpr std::uint32_t SECOND_SECTION_LENGTH = 0x6000;
// The first section stops short of the second header, leaving erased bytes
// between them, as a linker-padded firmware does.
constexpr std::uint32_t FIRST_SECTION_GAP = 0x2000;

void put_be16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Fills a section's data with bytes that look like code: deterministic per
// type and section, and never all 0xFF, so an erase that missed shows.
void fill_section(std::uint8_t* p, std::uint32_t length, std::uint32_t seed) {
    std::uint32_t x = seed * 0x9E3779B9u + 0x7F4A7C15u;
    for (std::uint32_t i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p[i] = static_cast<std::uint8_t>(x >> 11);
    }
}

void write_section(std::uint8_t* image, std::uint32_t at, std::uint32_t length, int type_byte,
                   const char* name, ImageVersion v, ImageDate d, std::uint32_t seed) {
    std::uint8_t* h = image + at;
    fill_section(h + HEADER_SIZE, length, seed);
    std::memcpy(h, "TGRX", 4);
    put_be32(h + 4, length);
    h[8] = static_cast<std::uint8_t>(type_byte);
    h[9] = 0;
    put_be16(h + 10, section_checksum(h + HEADER_SIZE, static_cast<std::int32_t>(length)));
    std::memset(h + 12, 0, 4);
    std::memset(h + 16, 0, 6);
    std::memcpy(h + 16, name, std::strlen(name)); // at most five characters and the NUL
    put_be16(h + 22, d.year);
    h[24] = d.month;
    h[25] = d.day;
    h[26] = d.hour;
    h[27] = d.minute;
    h[28] = v.major;
    h[29] = v.minor;
    h[30] = v.micro;
    h[31] = 0;
}

} // namespace

int image_type_code(std::string_view t) {
    static constexpr std::string_view names[] = {"cpu", "dual-kort", "qpt-kort", "dual-pci",
                                                  "dual-kort-mivo+", "qpt-kort-mivo+"};
    if (t == "mem")
        return 1;
    for (int i = 0; i < 6; ++i)
        if (t == names[i])
            return i + 1;
    return 0;
}

std::uint32_t second_section_offset(int type_code) {
    if (type_code == 1)
        return 0x40000;
    if (type_code >= 2 && type_code <= 6)
        return 0x70000;
    return 0;
}

std::uint16_t section_checksum(const std::uint8_t* data, std::int32_t count) {
    std::uint32_t sum = 0;
    std::int32_t i = 0;
    for (; count - i > 1; i += 2)
        sum += static_cast<std::uint32_t>(data[i]) << 8 | data[i + 1];
    if (count - i == 1)
        sum += data[i];
    std::uint16_t r = static_cast<std::uint16_t>(0xFFFFu - (sum & 0xFFFFu));
    return r == 0 ? 0xFFFF : r;
}

ImageVersion default_image_version(int type_code) {
    // The CPU firmware is at or above 3.2.9, the release that no longer
    // needs the NVRAM warning; the I/O boards have their own numbering.
    return type_code == 1 ? ImageVersion{3, 2, 11} : ImageVersion{2, 4, 3};
}

ImageDate default_image_date() {
    return ImageDate{2003, 6, 17, 10, 42};
}

std::vector<std::uint8_t> generate_image(int type_code, std::optional<ImageVersion> version,
                                         std::optional<ImageDate> date) {
    std::vector<std::uint8_t> image(IMAGE_SIZE, 0xFF);
    if (second_section_offset(type_code) == 0)
        return image; // no such type: an erased PROM
    ImageVersion v = version.value_or(default_image_version(type_code));
    ImageDate d = date.value_or(default_image_date());
    std::uint32_t second = second_section_offset(type_code);
    std::uint32_t first_length = second - HEADER_SIZE - FIRST_SECTION_GAP;
    write_section(image.data(), 0, first_length, type_code, "obp", v, d,
                  static_cast<std::uint32_t>(type_code) * 2);
    write_section(image.data(), second, SECOND_SECTION_LENGTH, 0, "post", v, d,
                  static_cast<std::uint32_t>(type_code) * 2 + 1);
    return image;
}

} // namespace sim
