// The firmware image builder's work: composing an image for a board type
// from section descriptions, and testing an image against the conditions
// every carried image meets.
#pragma once

#include "platform/firmware_image.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mkimage {

// One section as the builder is asked for it.
struct SectionPlan {
    std::string name = "KBOOT";           // at most five characters
    std::uint8_t major = 1, minor = 0, micro = 0;
    std::uint16_t year = 2000;
    std::uint8_t month = 1, day = 1, hour = 0, minute = 0;
    std::uint32_t length = 0x8000;      // data bytes, when no data is given
    std::optional<std::vector<unsigned char>> data; // the data itself, else pseudo-random
};

// A whole image: board type, seed of the pseudo-random data, both sections.
struct ImagePlan {
    const BoardType* type = nullptr;
    std::uint64_t seed = 1;
    SectionPlan first, second;
};

// The known board type named name; null when there is none.
const BoardType* find_board_type(const std::string& name);

// Parses "A.B.C" (each 0 to 255) into s with the image format's reading of
// a version; false when malformed.
bool parse_version(const std::string& text, SectionPlan& s);

// Parses a date stamp "YYYY/MM/DD HH:MM" (or "YYYY-MM-DD HH:MM") into s with
// the image format's reading of one, the machine description's too; false
// when malformed or out of range.
bool parse_date(const std::string& text, SectionPlan& s);

// The 524,288 bytes of the image plan describes: both headers, their data and
// checksums, 0xFF everywhere else. Throws std::invalid_argument, saying why,
// when a name is too long or a section does not fit.
std::vector<unsigned char> build_image(const ImagePlan& plan);

// Every way in which image breaks the conditions of a carried image of type
// type, one line each, beginning "size:" or "condition N:"; empty when none.
std::vector<std::string> check_image(const std::vector<unsigned char>& image, const BoardType& type);

} // namespace mkimage
