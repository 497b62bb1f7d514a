#include "program/checksum.h"

#include "image/board_types.h"
#include "image/format.h"
#include "platform/host.h"
#include "platform/libc.h"

namespace {

// Whether the section whose header is at image + offset carries the checksum
// of its data. A section whose data would run past the image, or whose length
// is negative, does not: its sum is never taken, so nothing outside the image
// is read.
bool section_valid(const unsigned char* image, uint32_t offset, const PromSectionHeader& h) {
    if (!section_inside_image(offset, h.length))
        return false;
    uint16_t sum = static_cast<uint16_t>(checksum(image + offset + PROM_HEADER_SIZE, h.length));
    return sum == h.cksum;
}

} // namespace

bool sections_valid(const unsigned char* prom) {
    // A copy through the accessor, one byte at a time as the window allows,
    // so the sums are taken over plain memory.
    static unsigned char copy[PROM_IMAGE_SIZE];
    for (uint32_t i = 0; i < PROM_IMAGE_SIZE; ++i)
        copy[i] = kvh_flash_read8(prom + i);
    PromSectionHeader first = decode_section_header(copy);
    uint32_t second_offset = second_section_offset(first.type);
    return section_valid(copy, 0, first) &&
           section_valid(copy, second_offset, decode_section_header(copy + second_offset));
}

void section_checksums(const unsigned char* image, bool* first, bool* second) {
    PromSectionHeader h = decode_section_header(image);
    *first = h.magic == PROM_MAGIC && section_valid(image, 0, h);
    if (board_type_by_code(h.type) == nullptr) {
        *second = false;
        return;
    }
    uint32_t second_offset = second_section_offset(h.type);
    PromSectionHeader s = decode_section_header(image + second_offset);
    *second = s.magic == PROM_MAGIC && section_valid(image, second_offset, s);
}

void VerifyChecksum(const unsigned char* image) {
    // A carried image is plain memory: its sums are taken in place.
    PromSectionHeader first = decode_section_header(image);
    uint32_t second_offset = second_section_offset(first.type);
    bool failed = false;

    if (!section_valid(image, 0, first)) {
        kvh_printf("\n");
        kvh_printf(gettext("Checksum of %s (%s) section is not valid."), first.name, board_type_name(first.type));
        failed = true;
    }
    PromSectionHeader second = decode_section_header(image + second_offset);
    if (!section_valid(image, second_offset, second)) {
        kvh_printf("\n");
        kvh_printf(gettext("Checksum of %s (%s) section is not valid"), second.name, board_type_name(first.type));
        failed = true;
    }
    if (failed) {
        kvh_printf("\n");
        exit(1);
    }
}
