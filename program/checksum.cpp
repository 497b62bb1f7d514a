#include "program/checksum.h"

#include "image/board_types.h"
#include "image/format.h"
#include "image/health.h"
#include "platform/host.h"
#include "platform/libc.h"

bool sections_valid(const unsigned char* prom) {
    // A copy through the accessor, one byte at a time as the window allows,
    // so the sums are taken over plain memory.
    static unsigned char copy[PROM_IMAGE_SIZE];
    for (uint32_t i = 0; i < PROM_IMAGE_SIZE; ++i)
        copy[i] = kvh_flash_read8(prom + i);
    return judge_prom(copy).sound();
}

void section_checksums(const unsigned char* image, bool* first, bool* second) {
    PromHealth health = judge_prom(image);
    *first = health.first.sound();
    // A code that is no board type's has no second section: the judgement
    // takes the first header again, which is not a second section's health.
    *second = board_type_by_code(decode_section_header(image).type) != nullptr && health.second.sound();
}

void VerifyChecksum(const unsigned char* image) {
    // A carried image is plain memory: its sums are taken in place. Only
    // the sums are tested here; kelvane-mkimage checked its magic at build.
    PromHealth health = judge_prom(image);
    PromSectionHeader first = decode_section_header(image);
    bool failed = false;

    if (!health.first.sum_holds) {
        kvh_printf("\n");
        kvh_printf(gettext("Checksum of %s (%s) section is not valid."), first.name, board_type_name(first.type));
        failed = true;
    }
    PromSectionHeader second = decode_section_header(image + health.second.offset);
    if (!health.second.sum_holds) {
        kvh_printf("\n");
        kvh_printf(gettext("Checksum of %s (%s) section is not valid"), second.name, board_type_name(first.type));
        failed = true;
    }
    if (failed) {
        kvh_printf("\n");
        exit(1);
    }
}
