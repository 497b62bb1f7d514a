#include "program/checksum.h"

#include "platform/flash_access.h"
#include "program/images.h"

#include <libintl.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Whether the section whose header is at image + offset carries the checksum
// of its data. A section whose data would run past the image, or whose length
// is negative, does not: its sum is never taken, so nothing outside the image
// is read.
bool section_valid(const unsigned char* image, std::uint32_t offset, const PromSectionHeader& h) {
    if (!section_inside_image(offset, h.length))
        return false;
    std::uint16_t sum = static_cast<std::uint16_t>(checksum(image + offset + PROM_HEADER_SIZE, h.length));
    return sum == h.cksum;
}

} // namespace

bool sections_valid(const unsigned char* prom) {
    // A copy through the accessor, one byte at a time as the window allows,
    // so the sums are taken over plain memory.
    static unsigned char copy[PROM_IMAGE_SIZE];
    for (std::uint32_t i = 0; i < PROM_IMAGE_SIZE; ++i)
        copy[i] = plat::flash_read8(prom + i);
    const char* type_name;
    std::uint32_t second_offset;
    FindKVBoardType(copy, &type_name, &second_offset);
    return section_valid(copy, 0, decode_section_header(copy)) &&
           section_valid(copy, second_offset, decode_section_header(copy + second_offset));
}

void VerifyChecksum(const unsigned char* image) {
    const char* type_name;
    std::uint32_t second_offset;
    FindKVBoardType(image, &type_name, &second_offset);
    bool failed = false;

    PromSectionHeader first = read_section_header(image);
    if (!section_valid(image, 0, first)) {
        std::printf("\n");
        std::printf(gettext("Checksum of %s (%s) section is not valid."), first.name, type_name);
        failed = true;
    }
    PromSectionHeader second = read_section_header(image + second_offset);
    if (!section_valid(image, second_offset, second)) {
        std::printf("\n");
        std::printf(gettext("Checksum of %s (%s) section is not valid"), second.name, type_name);
        failed = true;
    }
    if (failed) {
        std::printf("\n");
        std::exit(1);
    }
}
