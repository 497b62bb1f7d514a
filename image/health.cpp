#include "image/health.h"

#include "image/board_types.h"
#include "image/format.h"

SectionHealth judge_section(const unsigned char* image, uint32_t offset) {
    PromSectionHeader h = decode_section_header(image + offset);
    SectionHealth s{};
    s.offset = offset;
    s.magic = h.magic == PROM_MAGIC;
    s.inside = section_inside_image(offset, h.length);
    s.sum_holds = s.inside && static_cast<uint16_t>(checksum(image + offset + PROM_HEADER_SIZE, h.length)) == h.cksum;
    return s;
}

PromHealth judge_prom(const unsigned char* image) {
    // The second section is where the program looks for it: by the first
    // header's type code, whether or not that header has its magic.
    PromSectionHeader first = decode_section_header(image);
    return PromHealth{judge_section(image, 0), judge_section(image, second_section_offset(first.type))};
}

const char* prom_health_reason(const PromHealth& h) {
    // clang-format off
    if (!h.first.magic) return "no magic in the first section's header";
    if (!h.first.inside) return "the first section's length does not fit the PROM";
    if (!h.first.sum_holds) return "the first section's checksum does not hold";
    if (!h.second.magic) return "no magic in the second section's header";
    if (!h.second.inside) return "the second section's length does not fit the PROM";
    if (!h.second.sum_holds) return "the second section's checksum does not hold";
    // clang-format on
    return nullptr;
}
