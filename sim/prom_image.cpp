#include "sim/prom_image.h"

#include "platform/firmware_image.h"

#include <cstring>

namespace sim {
namespace {

// Second sections are small: a power-on self test beside the boot firmware.
constexpr std::uint32_t SECOND_SECTION_LENGTH = 0x6000;
// The first section stops short of the second header, leaving erased bytes
// between them, as a linker-padded firmware does.
constexpr std::uint32_t FIRST_SECTION_GAP = 0x2000;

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
    std::uint8_t* data = image + at + PROM_HEADER_SIZE;
    fill_section(data, length, seed);
    PromSectionHeader h{};
    h.length = static_cast<std::int32_t>(length);
    h.type = static_cast<std::int8_t>(type_byte);
    std::strncpy(h.name, name, PSH_NAME_SIZE - 1); // at most five characters and the NUL
    h.year = d.year;
    h.month = d.month;
    h.day = d.day;
    h.hour = d.hour;
    h.minute = d.minute;
    h.major = v.major;
    h.minor = v.minor;
    h.micro = v.micro;
    seal_section(h, image + at);
}

} // namespace

int image_type_code(std::string_view t) {
    if (t == "mem")
        return 1;
    for (const BoardType& b : board_types)
        if (t == b.name)
            return b.code;
    return 0;
}

std::uint32_t second_section_offset(int type_code) {
    for (const BoardType& b : board_types)
        if (type_code == b.code)
            return b.second_offset;
    return 0;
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
    std::vector<std::uint8_t> image(PROM_IMAGE_SIZE, 0xFF);
    if (second_section_offset(type_code) == 0)
        return image; // no such type: an erased PROM
    ImageVersion v = version.value_or(default_image_version(type_code));
    ImageDate d = date.value_or(default_image_date());
    std::uint32_t second = second_section_offset(type_code);
    std::uint32_t first_length = second - PROM_HEADER_SIZE - FIRST_SECTION_GAP;
    write_section(image.data(), 0, first_length, type_code, "kboot", v, d,
                  static_cast<std::uint32_t>(type_code) * 2);
    write_section(image.data(), second, SECOND_SECTION_LENGTH, 0, "post", v, d,
                  static_cast<std::uint32_t>(type_code) * 2 + 1);
    return image;
}

} // namespace sim
