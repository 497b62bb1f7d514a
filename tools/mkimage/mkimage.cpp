/*
 * Checks a firmware image held in memory against the board type the caller names and gathers a
 * message for each failure. A wrong size ends the check at once; after that, one failed condition
 * does not stop the later ones, so a single run can report several. Both section headers are
 * decoded first, then ranges, checksums and the CPU version are tested in that order.
 */
#include "tools/mkimage/mkimage.h"

#include "image/format.h"
#include "program/warn_version.h"
#include "tools/format.h"

namespace mkimage {
namespace {

using tools::format;

} // namespace

std::vector<std::string> check_image(const std::vector<unsigned char>& image, const BoardType& type) {
    std::vector<std::string> broken;
    if (image.size() != PROM_IMAGE_SIZE) {
        broken.push_back(
            format("size: %ld bytes, not %ld", static_cast<long>(image.size()), static_cast<long>(PROM_IMAGE_SIZE)));
        // The decoding below reads at fixed offsets, so it needs an image of full size.
        return broken;
    }
    PromSectionHeader first = decode_section_header(image.data());
    if (first.magic != PROM_MAGIC)
        broken.push_back("condition 1: the first header does not begin with the magic \"TGRX\"");
    if (first.type != type.code)
        broken.push_back(format("condition 1: the first header has type code %ld, not %ld",
                                static_cast<long>(first.type), static_cast<long>(type.code)) +
                         " (" + type.name + ")");

    struct Section {
        const char* which;
        std::uint32_t offset;
        PromSectionHeader h;
    };
    // The second header is sought where the requested type puts it, even if the first header
    // carries another type code.
    const Section sections[] = {
        {"first", 0, first},
        {"second", type.second_offset, decode_section_header(image.data() + type.second_offset)},
    };
    for (const Section& s : sections) {
        if (!section_inside_image(s.offset, s.h.length))
            broken.push_back(std::string("condition 2: the ") + s.which +
                             format(" section's data (length %ld at offset 0x%lx) runs outside the image",
                                    static_cast<long>(s.h.length), static_cast<long>(s.offset)));
    }
    // The length comes from the image itself, so the range is tested again before any data is
    // summed. A section running outside therefore gets a line under both conditions 2 and 3.
    for (const Section& s : sections) {
        if (!section_inside_image(s.offset, s.h.length)) {
            broken.push_back(std::string("condition 3: the ") + s.which +
                             " section's checksum cannot be verified: its data runs outside the image");
            continue;
        }
        // Only the low 16 bits are compared: a sum of 0x12345 would count as 0x2345.
        auto sum = static_cast<std::uint16_t>(checksum(image.data() + s.offset + PROM_HEADER_SIZE, s.h.length));
        if (sum != s.h.cksum)
            broken.push_back(std::string("condition 3: the ") + s.which +
                             format(" section's checksum does not verify (stored 0x%04lx, computed 0x%04lx)",
                                    static_cast<long>(s.h.cksum), static_cast<long>(sum)));
    }
    // The requested type decides here, not the image's own code; a version equal to WARN_VERSION
    // passes.
    if (type.code == CPU_BOARD_TYPE && section_version(first) < WARN_VERSION)
        broken.push_back(format("condition 4: the CPU firmware's first section is at version %ld.%ld.",
                                static_cast<long>(first.major), static_cast<long>(first.minor)) +
                         format("%ld, below 3.2.9", static_cast<long>(first.micro)));
    return broken;
}

} // namespace mkimage
