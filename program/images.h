// The carried firmware images, their catalogue by board-type name, the
// board-type decoding of a section header and the revision listing.
#pragma once

#include "image/format.h"
// Made in the build tree from the list of carried images in
// program/images/CMakeLists.txt, the one place that says which images the
// program carries, for which board type and under which name.
#include "program/images/carried_images.h"

#include <stdint.h>

// The carried images, linked in as constant data; each end_ name is one
// byte past its image's last byte.
#define KELVANE_DECLARE_CARRIED_IMAGE(type, symbol) extern const unsigned char symbol[], end_##symbol[];
extern "C" {
KELVANE_CARRIED_IMAGES(KELVANE_DECLARE_CARRIED_IMAGE)
}
#undef KELVANE_DECLARE_CARRIED_IMAGE

// One catalogue entry: a board-type name and its image. The image is a
// carried image, null (absent), or a placeholder text beginning with 'X'
// for an image this build does not carry. An empty name ends the catalogue.
struct KvPromEntry {
    const char* type;
    const unsigned char* image;
};

// The built-in catalogue, in listing order, ended by the empty name.
extern const KvPromEntry kvproms[];

// The two codes FindKvPromImage answers with in place of an image address.
inline constexpr uintptr_t KVPROM_UNRECOGNISED = 1; // no entry, or no image
inline constexpr uintptr_t KVPROM_UNSUPPORTED = 2;  // a placeholder entry

// Nonzero selects the NVRAM customisation report; only ever set to 1 here.
extern int warnuser;

// The section name of h as the listings show it: each byte that is not
// printable ASCII becomes '?'.
void printable_name(const PromSectionHeader& h, char (&shown)[PSH_NAME_SIZE + 1]);

// Reads the section header at addr, a carried image or a mapped PROM, through
// the flash read accessor (a mapped PROM is reachable no other way), and
// decodes it.
PromSectionHeader read_section_header(const unsigned char* addr);

// Delivers the type name and second-section offset of the header at header
// ("unknown" and 0 for a code that is no board type's); sets warnuser for a
// CPU header older than WARN_VERSION. The magic is not looked at.
void FindKVBoardType(const unsigned char* header, const char** type_name, uint32_t* second_offset);

// The carried image for board type name type in catalogue, or the code
// KVPROM_UNRECOGNISED or KVPROM_UNSUPPORTED cast to an address.
const unsigned char* FindKvPromImage(const char* type, const KvPromEntry* catalogue = kvproms);

// The image a board of type type takes from catalogue ("mem" takes "cpu"'s),
// or null when there is none to take: no entry, a placeholder, or an image
// without its magic (the update passes such a board over).
const unsigned char* usable_image(const char* type, const KvPromEntry* catalogue = kvproms);

// Prints the revision line of the image or mapped PROM at image: the
// description, then name, version and date of the first and second sections;
// ten leading blanks when indent is nonzero. Bytes of a name that are not
// printable show as '?'.
void print_version(const unsigned char* image, int indent);

// Prints the revision line of a board's mapped PROM at prom, as print_version
// with no indentation, and marks a PROM whose sections fail their checksums.
void print_board_version(const unsigned char* prom);

// Lists every carried image of catalogue, then checksum-tests each of them;
// returns only when all pass.
void print_available_version(const KvPromEntry* catalogue = kvproms);
