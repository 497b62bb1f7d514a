#include "program/images.h"

#include "image/board_types.h"
#include "platform/host.h"
#include "platform/libc.h"
#include "program/checksum.h"
#include "program/warn_version.h"

int warnuser = 0;

// The carried images, in the order of the build's list, then the empty name.
#define KELVANE_CATALOGUE_ENTRY(type, symbol) {type, symbol},
// clang-format off
const KvPromEntry kvproms[] = {
    KELVANE_CARRIED_IMAGES(KELVANE_CATALOGUE_ENTRY)
    {"", nullptr},
};
// clang-format on
#undef KELVANE_CATALOGUE_ENTRY

namespace {

// The board-type names of the carried images, in listing order.
#define KELVANE_CARRIED_TYPE(type, symbol) type,
constexpr const char* carried_types[] = {KELVANE_CARRIED_IMAGES(KELVANE_CARRIED_TYPE)};
#undef KELVANE_CARRIED_TYPE

// Whether two texts are the same, at compile time.
constexpr bool same_text(const char* a, const char* b) {
    while (*a != '\0' && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// Whether the carried images are one for each board type of the table: as
// many as the table has types, each named in it, none named twice.
constexpr bool one_image_per_board_type() {
    constexpr size_t n = sizeof carried_types / sizeof carried_types[0];
    if (n != sizeof board_types / sizeof board_types[0])
        return false;
    for (size_t i = 0; i < n; ++i) {
        size_t in_table = 0, carried = 0;
        for (const BoardType& t : board_types)
            in_table += same_text(carried_types[i], t.name) ? 1 : 0;
        for (const char* other : carried_types)
            carried += same_text(carried_types[i], other) ? 1 : 0;
        if (in_table != 1 || carried != 1)
            return false;
    }
    return true;
}
static_assert(one_image_per_board_type(),
              "program/images/CMakeLists.txt carries one image for each board type of image/board_types.h");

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
    if (h.type == CPU_BOARD_TYPE && section_version(h) < WARN_VERSION)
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
