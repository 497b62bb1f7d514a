// Firmware images as the simulated boards carry them in their PROMs, made
// by the image builder (image/builder.h) that also writes the program's
// carried images, so that a machine description can give a board "the image
// of type cpu, version 3.2.8" without a file.
#pragma once

#include "image/format.h"
#include "image/version.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sim {

// A firmware version major.minor.micro, and a section's date stamp: the
// image format's own (image/version.h).
using ImageVersion = SectionVersion;
using ImageDate = SectionDate;

// The board-type code of a type name ("cpu" 1 ... "qpt-kort-mivo+" 6; "mem"
// takes the cpu image); 0 when the name has no image.
int image_type_code(std::string_view type_name);

// The version and date a generated image of this type carries by default.
ImageVersion default_image_version(int type_code);
ImageDate default_image_date();

// A whole 512 KiB image of type_code (1..6), its sections stamped with
// version and date (the defaults where not given); erased for any other
// code. Deterministic: the same arguments always give the same bytes.
std::vector<std::uint8_t> generate_image(int type_code, std::optional<ImageVersion> version = {},
                                         std::optional<ImageDate> date = {});

} // namespace sim
