#include "program/images.h"

#include "image/board_types.h"
#include "platform/host.h"
#include "platform/libc.h"
#include "program/checksum.h"
#include "program/warn_version.h"

int warnuser = 0;

const KvPromEntry kvproms[] = {
    {"cpu", KVcpuProm},
    {"dual-kort", KVio2kortProm},
    {"qpt-kort", KVio1kortProm},
    {"dual-pci", KViopciProm},
    {"dual-kort-mivo+", KVio2kortplusProm},
    {"qpt-kort-mivo+", KVio1kortplusProm},
    {"", nullptr},
};

namespace {

// Whether a catalogue entry's image is one the listing and checksum pass take:
// present and not a placeholder.
bool listable(const KvPromEntry& entry) {
    return entry.image != nullptr && entry.image[0] != 'X';
}

// Prints the revision line of print_version without its line break; false
// when the PROM holds no valid code (that line is complete).
bool print_revisions(const unsigned char* image, int indent) {
    const char* type_name;
    uint32_t second_offset;
    FindKVBoardType(image, &type_name, &second_offset);
    if (indent != 0)
        kvh_printf("          ");
    PromSectionHeader first = read_section_header(image);
    if (first.magic != PROM_MAGIC) {
        kvh_printf("%10s ", type_name);
        kvh_printf(gettext("(No valid code in this PROM)\n"));
        return false;
    }
    char name[PSH_NAME_SIZE + 1];
    printable_name(first, name);
    kvh_printf("%10s %s %d.%d.%-2d %4d/%02d/%02d %02d:%02d", board_description(first.type), name, first.major,
               first.minor, first.micro, first.year, first.month, first.day, first.hour, first.minute);
    PromSectionHeader second = read_section_header(image + second_offset);
    printable_name(second, name);
    kvh_printf(" %s %d.%d.%d %4d/%02d/%02d %02d:%02d", name, second.major, second.minor, second.micro, second.year,
               second.month, second.day, second.hour, second.minute);
    return true;
}

} // namespace

// A byte that is not printable ASCII is the 0xFF of an erased field or a
// control byte that would reach the terminal, so a damaged header cannot
// garble the screen.
void printable_name(const PromSectionHeader& h, char (&shown)[PSH_NAME_SIZE + 1]) {
    for (size_t i = 0; i <= PSH_NAME_SIZE; ++i) {
        unsigned char c = static_cast<unsigned char>(h.name[i]);
        shown[i] = c == '\0' || (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
}

PromSectionHeader read_section_header(const unsigned char* addr) {
    // A mapped PROM is reachable only through the accessor, one byte at a time.
    unsigned char raw[PROM_HEADER_SIZE];
    for (size_t i = 0; i < PROM_HEADER_SIZE; ++i)
        raw[i] = kvh_flash_read8(addr + i);
    return decode_section_header(raw);
}

void FindKVBoardType(const unsigned char* header, const char** type_name, uint32_t* second_offset) {
    PromSectionHeader h = read_section_header(header);
    *type_name = board_type_name(h.type);
    *second_offset = second_section_offset(h.type);
    if (h.type == 1 && section_version(h) < WARN_VERSION)
        warnuser = 1;
}

const unsigned char* FindKvPromImage(const char* type, const KvPromEntry* catalogue) {
    const KvPromEntry* entry = catalogue;
    while (entry->type[0] != '\0' && strcmp(entry->type, type) != 0)
        ++entry;
    if (entry->image == nullptr)
        return reinterpret_cast<const unsigned char*>(KVPROM_UNRECOGNISED);
    if (entry->image[0] == 'X')
        return reinterpret_cast<const unsigned char*>(KVPROM_UNSUPPORTED);
    return entry->image;
}

const unsigned char* usable_image(const char* type, const KvPromEntry* catalogue) {
    const unsigned char* image = FindKvPromImage(strcmp(type, "mem") == 0 ? "cpu" : type, catalogue);
    if (image == reinterpret_cast<const unsigned char*>(KVPROM_UNRECOGNISED) ||
        image == reinterpret_cast<const unsigned char*>(KVPROM_UNSUPPORTED) || !has_section_magic(image))
        return nullptr;
    return image;
}

void print_version(const unsigned char* image, int indent) {
    if (print_revisions(image, indent))
        kvh_printf("\n");
}

void print_board_version(const unsigned char* prom) {
    if (!print_revisions(prom, 0))
        return;
    // A PROM left half-written by an interrupted update still shows the new
    // first header; only the sums tell that its code is not whole.
    if (!sections_valid(prom))
        kvh_printf(gettext(" (checksum not valid: interrupted update?)"));
    kvh_printf("\n");
}

void print_available_version(const KvPromEntry* catalogue) {
    for (const KvPromEntry* entry = catalogue; entry->type[0] != '\0'; ++entry)
        if (listable(*entry))
            print_version(entry->image, 1);
    kvh_printf("\n");
    kvh_printf(gettext("Verifying Checksums: "));
    for (const KvPromEntry* entry = catalogue; entry->type[0] != '\0'; ++entry)
        if (listable(*entry))
            VerifyChecksum(entry->image);
    kvh_printf(gettext("Okay\n"));
}
