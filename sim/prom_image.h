// Firmware images as the simulated boards carry them in their PROMs: the
// same layout as the program's carried images (32-byte big-endian section
// headers "TGRX", two sections, 0xFF everywhere else), generated here so that
// a machine description can give a board "the image of type cpu, version
// 3.2.8" without a file. The format's rules are platform/firmware_image.h.
#pragma once

#include "platform/firmware_image.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sim {

inline constexpr std::uint32_t IMAGE_SIZE = 0x80000;

// A firmware version major.minor.micro, and a section's date stamp: the
// image format's own (platform/firmware_image.h).
using ImageVersion = SectionVersion;
using ImageDate = SectionDate;

// The board-type code of a type name ("cpu" 1 ... "qpt-kort-mivo+" 6; "mem"
// takes the cpu image); 0 when the name has no image.
int image_type_code(std::string_view type_name);

// Offset of the second section for a type code: 0x40000 for 1, 0x70000 for
// 2 to 6, 0 otherwise.
std::uint32_t second_section_offset(int type_code);

// The version and date a generated image of this type carries by default.
ImageVersion default_image_version(int type_code);
ImageDate default_image_date();

// A whole 512 KiB image of type_code (1..6), its first section stamped with
// version and date (the defaults where not given). Deterministic: the same
// arguments always give the same bytes.
std::vector<std::uint8_t> generate_image(int type_code, std::optional<ImageVersion> version = {},
                                         std::optional<ImageDate> date = {});

} // namespace sim
