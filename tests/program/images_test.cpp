/*
 * Tests how a PROM image is recognised and how a carried one is chosen. FindKVBoardType turns the
 * first header's type and version into a board name, the offset of the second section and the
 * warning flag; FindKvPromImage turns such a name into an image or a code. The remaining tests
 * hold the carried images and the header's byte layout to what those lookups expect. The flag
 * warnuser is global and outlives a test, so tests set it before they check it.
 */
#include "fixture.h"

#include "image/board_types.h"
#include "program/images.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using fixture::GuardedImage;
using fixture::header;

struct TypeCase {
    // Kept as the raw byte value; the header field is a signed byte, so 0x80 and 0xFF arrive there
    // as -128 and -1 and must still come out as unknown.
    int type;
    int major, minor, micro;
    bool magic;
    const char* name;
    std::uint32_t offset;
    // Expected warnuser: 1 for a cpu image older than 3.2.9, otherwise 0. The parts compare in
    // order of weight, so 3.1.255 is older and 4.0.0 is not.
    int warn;
};

TEST(FindKVBoardType, TypeBytesAndVersionThreshold) {
    const TypeCase cases[] = {
        {1, 3, 2, 8, true, "cpu", 0x40000, 1},
        {1, 3, 2, 9, true, "cpu", 0x40000, 0},
        {1, 3, 2, 10, true, "cpu", 0x40000, 0},
        {1, 3, 1, 255, true, "cpu", 0x40000, 1},
        {1, 2, 255, 255, true, "cpu", 0x40000, 1},
        {1, 4, 0, 0, true, "cpu", 0x40000, 0},
        {1, 3, 2, 8, false, "cpu", 0x40000, 1}, // the magic is not looked at
        {2, 0, 0, 1, true, "dual-kort", 0x70000, 0},
        {3, 0, 0, 1, true, "qpt-kort", 0x70000, 0},
        {4, 0, 0, 1, true, "dual-pci", 0x70000, 0},
        {5, 0, 0, 1, true, "dual-kort-mivo+", 0x70000, 0},
        {6, 0, 0, 1, false, "qpt-kort-mivo+", 0x70000, 0},
        {0, 0, 0, 1, true, "unknown", 0, 0},
        {7, 0, 0, 1, true, "unknown", 0, 0},
        {0x7F, 0, 0, 1, true, "unknown", 0, 0},
        {0x80, 0, 0, 1, true, "unknown", 0, 0},
        {0xFF, 0xFF, 0xFF, 0xFF, false, "unknown", 0, 0}, // an erased PROM
    };
    for (const TypeCase& c : cases) {
        GuardedImage img;
        PromSectionHeader h = header(c.type, "KBOOT", c.major, c.minor, c.micro);
        if (!c.magic)
            h.magic = 0xFFFFFFFF;
        img.put(0, h);
        // Read as a board's PROM is read: through a window only the flash
        // accessor can reach.
        fixture::PromWindow prom(img.data());
        std::string what = "type " + std::to_string(c.type) + " version " + std::to_string(c.major) + "." +
                           std::to_string(c.minor) + "." + std::to_string(c.micro);
        // The call raises the flag but does not lower it, so a 1 left by the previous case would
        // spoil this one.
        warnuser = 0;
        const char* name = nullptr;
        // Matches no expected offset, so an unknown type passes only if the call really stores 0.
        std::uint32_t offset = 12345;
        FindKVBoardType(prom.base(), &name, &offset);
        EXPECT_STREQ(name, c.name) << what;
        EXPECT_EQ(offset, c.offset) << what;
        EXPECT_EQ(warnuser, c.warn) << what;
    }
}

TEST(FindKVBoardType, NeverClearsTheFlag) {
    GuardedImage img;
    // Version 4.0.0 gives no cause for a warning, so the 1 set beforehand shows that a good image
    // leaves the flag alone.
    img.put(0, header(1, "KBOOT", 4, 0, 0));
    warnuser = 1;
    const char* name;
    std::uint32_t offset;
    // The image is passed as plain memory here, without a window, and the function must read that
    // too.
    FindKVBoardType(img.data(), &name, &offset);
    EXPECT_EQ(warnuser, 1);
    warnuser = 0;
}

// Gives the KVPROM codes the pointer type that FindKvPromImage returns. The result is for
// comparing and must not be dereferenced.
const unsigned char* code(std::uintptr_t c) {
    return reinterpret_cast<const unsigned char*>(c);
}

// Images are compared by address, not content. Names must match exactly: another case, a trailing
// blank or an empty string finds nothing.
TEST(FindKvPromImage, BuiltInCatalogue) {
    struct {
        const char* type;
        const unsigned char* image;
    } const cases[] = {
        {"cpu", KVcpuProm},
        {"dual-kort", KVio2kortProm},
        {"qpt-kort", KVio1kortProm},
        {"dual-pci", KViopciProm},
        {"dual-kort-mivo+", KVio2kortplusProm},
        {"qpt-kort-mivo+", KVio1kortplusProm},
        {"mem", code(KVPROM_UNRECOGNISED)}, // the caller turns mem into cpu first
        {"CPU", code(KVPROM_UNRECOGNISED)},
        {"", code(KVPROM_UNRECOGNISED)},
        {"dual-pci ", code(KVPROM_UNRECOGNISED)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindKvPromImage(c.type), c.image) << '"' << c.type << '"';
}

TEST(FindKvPromImage, AbsentAndPlaceholderEntries) {
    // A local array, so the lookup can tell it for a placeholder only by its bytes, not by its
    // address.
    static const unsigned char placeholder[] = "XXXXXX";
    static const unsigned char image[] = "TGRX";
    // clang-format off
    const KvPromEntry catalogue[] = {
        {"cpu", placeholder},
        {"dual-pci", nullptr},
        {"qpt-kort", image},
        {"", nullptr},
        {"dual-kort", image}, // behind the terminator: never reached
    };
    // clang-format on
    EXPECT_EQ(FindKvPromImage("cpu", catalogue), code(KVPROM_UNSUPPORTED));
    // An entry with a null image counts as if the type were not listed, while a placeholder gives
    // the separate unsupported code.
    EXPECT_EQ(FindKvPromImage("dual-pci", catalogue), code(KVPROM_UNRECOGNISED));
    EXPECT_EQ(FindKvPromImage("qpt-kort", catalogue), image);
    EXPECT_EQ(FindKvPromImage("dual-kort", catalogue), code(KVPROM_UNRECOGNISED));

    // The empty name ends the catalogue and is not an entry: looking up "" must give the
    // unrecognised code, not the terminator's null image.
    const KvPromEntry only_terminator[] = {{"", nullptr}};
    for (const char* type : {"cpu", "dual-pci", "", "X"})
        EXPECT_EQ(FindKvPromImage(type, only_terminator), code(KVPROM_UNRECOGNISED)) << type;
}

TEST(CarriedImages, FullSizeAndOfTheirCatalogueType) {
    // Every image of the build's list, whatever it holds.
    struct {
        const char* type;
        const unsigned char* begin;
        const unsigned char* end;
    } const images[] = {
#define CARRIED_IMAGE(type, symbol) {type, symbol, end_##symbol},
        KELVANE_CARRIED_IMAGES(CARRIED_IMAGE)
#undef CARRIED_IMAGE
    };
    for (const auto& i : images) {
        const BoardType* type = board_type_by_name(i.type);
        // Stops the test here, because type is dereferenced below.
        ASSERT_NE(type, nullptr) << i.type;
        // The end symbol lies one past the last byte, so the difference is the image's size.
        EXPECT_EQ(i.end - i.begin, static_cast<std::ptrdiff_t>(PROM_IMAGE_SIZE)) << i.type;
        PromSectionHeader h = decode_section_header(i.begin);
        EXPECT_EQ(h.magic, PROM_MAGIC) << i.type;
        EXPECT_EQ(h.type, type->code) << i.type;
    }
    // Listing and verifying the CPU image must not raise the report flag.
    warnuser = 0;
    const char* name;
    std::uint32_t offset;
    // Holds only while the carried CPU image is version 3.2.9 or later; an older one would raise
    // the flag.
    FindKVBoardType(KVcpuProm, &name, &offset);
    EXPECT_EQ(warnuser, 0);
}

TEST(SectionHeader, FieldsAreBigEndianAtTheirOffsets) {
    // The z bytes behind the name's NUL and the final 0x5A are there to be ignored by the decoder,
    // and the type byte 0xFE must decode as signed -2.
    unsigned char raw[PROM_HEADER_SIZE] = {'T',  'G',  'R', 'X', 0x00, 0x01, 0x02, 0x03, 0xFE, 0x00, 0xAB,
                                           0xCD, 0,    0,   0,   0,    'K',  'B',  'T',  0,    'z',  'z',
                                           0x07, 0xD1, 12,  31,  23,   59,   3,    2,    9,    0x5A};
    PromSectionHeader h = decode_section_header(raw);
    EXPECT_EQ(h.magic, PROM_MAGIC);
    EXPECT_EQ(h.length, 0x00010203);
    EXPECT_EQ(h.type, -2);
    EXPECT_EQ(h.cksum, 0xABCD);
    EXPECT_STREQ(h.name, "KBT");
    EXPECT_EQ(h.year, 2001);
    EXPECT_EQ(h.month, 12);
    EXPECT_EQ(h.day, 31);
    EXPECT_EQ(h.hour, 23);
    EXPECT_EQ(h.minute, 59);
    // The version packs major, minor and micro into one byte each, so versions can be compared as
    // plain integers.
    EXPECT_EQ(section_version(h), 0x030209u);

    // Left uninitialised, so the comparison below depends on the encoder writing all the header's
    // bytes, reserved ones included.
    unsigned char back[PROM_HEADER_SIZE];
    encode_section_header(h, back);
    raw[PSH_NAME + 4] = raw[PSH_NAME + 5] = 0; // the encoder zeroes the field behind the NUL
    raw[PSH_RESERVED3] = 0;                    // and every reserved byte
    EXPECT_EQ(std::memcmp(raw, back, PROM_HEADER_SIZE), 0);
}

} // namespace
