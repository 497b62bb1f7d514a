// The image builder: a whole image for a board type from the description of
// its two sections. kelvane-mkimage writes the carried images with it and the
// simulator its boards' generated PROM contents, so both follow one layout
// and one sequence of pseudo-random data.
#pragma once

#include "image/board_types.h"
#include "image/version.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One section as the builder is asked for it.
struct SectionPlan {
    std::string name = "KBOOT"; // leaves room for the NUL inside the header's name field
    SectionVersion version{1, 0, 0};
    SectionDate date{2000, 1, 1, 0, 0};
    std::uint32_t length = 0x8000;                  // data bytes, when no data is given
    std::optional<std::vector<unsigned char>> data; // the data itself, else pseudo-random
};

// A whole image: board type, seed of the pseudo-random data, both sections.
struct ImagePlan {
    const BoardType* type = nullptr;
    std::uint64_t seed = 1;
    SectionPlan first, second;
};

// The whole image plan describes, one PROM's contents: both headers, their
// data and checksums, erased bytes (0xFF) everywhere else, as on a chip that
// was erased before it was programmed. The pseudo-random data is the same for the
// same plan on every host. Throws std::invalid_argument, saying why, when no
// type is given, a name is too long or a section does not fit.
std::vector<unsigned char> build_image(const ImagePlan& plan);
