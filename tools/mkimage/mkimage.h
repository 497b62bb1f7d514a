// The firmware image builder's check: testing an image against the
// conditions every carried image meets. The images themselves are built by
// the image library (image/builder.h).
#pragma once

#include "image/board_types.h"

#include <string>
#include <vector>

namespace mkimage {

// Every way in which image breaks the conditions of a carried image of type
// type, one line each, beginning "size:" or "condition N:"; empty when none.
std::vector<std::string> check_image(const std::vector<unsigned char>& image, const BoardType& type);

} // namespace mkimage
