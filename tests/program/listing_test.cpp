/*
 * Compares what the PROM listing functions print, byte for byte, with the expected text. Each case
 * starts from a fresh GuardedImage and writes section headers and data into it, the second section
 * at 0x40000 or 0x70000 depending on the type in the first header. The image reaches the printing
 * function through a PromWindow or as a catalogue entry, and the call runs in a child process, so
 * that exit status and output come back together. The single-image tests are tables walked by one
 * loop; the catalogue tests also fix the order of the work, with the whole list printed before any
 * checksum is verified.
 */
#include "fixture.h"

#include "program/images.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using fixture::GuardedImage;
using fixture::header;

// One row of a table: make edits a blank image, and what labels the failure message. Only the
// PrintVersion loop passes indent on; the board test calls a function without that argument, so
// the zeros in its rows have no effect.
struct LineCase {
    const char* what;
    std::function<void(GuardedImage&)> make;
    int indent;
    std::string line;
};

// Everything but the magic stays as header() built it, so the type field is still there to choose
// the name printed before the "No valid code" text.
PromSectionHeader no_magic(int type) {
    PromSectionHeader h = header(type, "KBOOT", 3, 2, 12);
    h.magic = 0x54475259; // "TGRY"
    return h;
}

// A cpu image whose sections verify, named name.
void good_cpu(GuardedImage& img, const char* name) {
    // The tests below break one of these two sections by flipping a byte 32 or 33 bytes after its
    // start, behind the header, so both sections need data there.
    img.put(0, header(1, name, 3, 2, 9), "abc");
    img.put(0x40000, header(0, "POST", 3, 2, 9), "ab");
}

TEST(PrintVersion, LinesByteForByte) {
    // The description is right-aligned in ten columns: "cpu" gets seven blanks, "dual-kort-mivo+"
    // has 15 characters and pushes the rest along. Indent 1 adds ten more blanks in front. An
    // erased second section is still printed field by field, and all-ones bytes give 255, 65535
    // and six question marks for the name. Types 0 and 7 select no second offset, so the first
    // section appears in both halves.
    const LineCase cases[] = {
        {"a carried image's line, indented",
         [](GuardedImage& img) {
             img.put(0, header(1, "KBOOT", 3, 2, 12));
             PromSectionHeader post = header(0, "POST", 3, 2, 12);
             // Only the second header gets minute 12, so 09:30 and 09:12 in the expected line show
             // that each half takes its time from its own section.
             post.minute = 12;
             img.put(0x40000, post);
         },
         1, "          CPU/Memory KBOOT 3.2.12 2001/06/14 09:30 POST 3.2.12 2001/06/14 09:12\n"},
        {"an erased PROM", [](GuardedImage&) {}, 0, "   unknown (No valid code in this PROM)\n"},
        {"an erased PROM, indented", [](GuardedImage&) {}, 1, "             unknown (No valid code in this PROM)\n"},
        {"no magic, type 1", [](GuardedImage& img) { img.put(0, no_magic(1)); }, 0,
         "       cpu (No valid code in this PROM)\n"},
        {"no magic, type 2", [](GuardedImage& img) { img.put(0, no_magic(2)); }, 0,
         " dual-kort (No valid code in this PROM)\n"},
        {"no magic, type 3", [](GuardedImage& img) { img.put(0, no_magic(3)); }, 0,
         "  qpt-kort (No valid code in this PROM)\n"},
        {"no magic, type 4", [](GuardedImage& img) { img.put(0, no_magic(4)); }, 0,
         "  dual-pci (No valid code in this PROM)\n"},
        {"no magic, type 5: a name wider than ten columns", [](GuardedImage& img) { img.put(0, no_magic(5)); }, 0,
         "dual-kort-mivo+ (No valid code in this PROM)\n"},
        {"no magic, type 6", [](GuardedImage& img) { img.put(0, no_magic(6)); }, 0,
         "qpt-kort-mivo+ (No valid code in this PROM)\n"},
        {"erased second section", [](GuardedImage& img) { img.put(0, header(1, "KBOOT", 3, 2, 12)); }, 0,
         "CPU/Memory KBOOT 3.2.12 2001/06/14 09:30 ?????? 255.255.255 65535/255/255 255:255\n"},
        {"control bytes in a name never reach the terminal",
         [](GuardedImage& img) {
             PromSectionHeader h = header(2, "IOFW", 1, 8, 27);
             // Five bytes replace "IOFW" and the byte after it. Escape and DEL must each come out
             // as a question mark, while "[2J" is printable and stays.
             std::memcpy(h.name, "\x1b[2J\x7f", 5);
             img.put(0, h);
             img.put(0x70000, header(0, "POST", 1, 8, 27));
         },
         0, "I/O Type 1 ?[2J? 1.8.27 2001/06/14 09:30 POST 1.8.27 2001/06/14 09:30\n"},
        {"one-digit micro: two blanks in the first part, one in the second",
         [](GuardedImage& img) {
             // The first version is padded to six columns before its separating blank: "4.1.7" has
             // five characters and is followed by two blanks, "3.2.12" has six and is followed by
             // one. The second version is not padded.
             img.put(0, header(4, "PCIFW", 4, 1, 7));
             img.put(0x70000, header(0, "POST", 4, 1, 7));
         },
         0, "I/O Type 3 PCIFW 4.1.7  2001/06/14 09:30 POST 4.1.7 2001/06/14 09:30\n"},
        {"type 0: the first section twice", [](GuardedImage& img) { img.put(0, header(0, "KBOOT", 1, 0, 0)); }, 0,
         " (unknown) KBOOT 1.0.0  2001/06/14 09:30 KBOOT 1.0.0 2001/06/14 09:30\n"},
        {"type 7: the first section twice", [](GuardedImage& img) { img.put(0, header(7, "ABCDE", 1, 0, 10)); }, 0,
         " (unknown) ABCDE 1.0.10 2001/06/14 09:30 ABCDE 1.0.10 2001/06/14 09:30\n"},
        {"a six-byte name without NUL stops at the field's end",
         [](GuardedImage& img) {
             PromSectionHeader h = header(2, "IOFW", 1, 8, 27);
             // The count of 6 leaves out the literal's own NUL, so the name field is full and has
             // no terminator. A print without a length limit would run on into the fields behind
             // it.
             std::memcpy(h.name, "SIXSIX", 6);
             img.put(0, h);
             img.put(0x70000, header(0, "POST", 1, 8, 27));
         },
         0, "I/O Type 1 SIXSIX 1.8.27 2001/06/14 09:30 POST 1.8.27 2001/06/14 09:30\n"},
    };
    for (const LineCase& c : cases) {
        GuardedImage img;
        c.make(img);
        fixture::PromWindow prom(img.data());
        ProgramRun o = run_in_child([&] { print_version(prom.base(), c.indent); });
        EXPECT_EQ(o.status, 0) << c.what;
        EXPECT_EQ(o.out, c.line) << c.what;
    }
}

// A board's line is the same line; sections that fail their sums are marked.
TEST(PrintBoardVersion, MarksAPromWhoseSectionsFailTheirChecksums) {
    const std::string healthy = "CPU/Memory GOOD 3.2.9  2001/06/14 09:30 POST 3.2.9 2001/06/14 09:30";
    // The mark goes between the unchanged line and its line break, which is why healthy is kept
    // without "\n".
    const std::string mark = " (checksum not valid: interrupted update?)";
    const LineCase cases[] = {
        {"healthy: byte for byte as print_version", [](GuardedImage& img) { good_cpu(img, "GOOD"); }, 0,
         healthy + "\n"},
        {"a byte of the first section's data differs",
         [](GuardedImage& img) {
             good_cpu(img, "GOOD");
             // Flipping one data bit leaves both headers as they were, so the versions and dates
             // print as before and only the mark is added.
             img.data()[33] ^= 0x10;
         },
         0, healthy + mark + "\n"},
        {"the second section erased, as after an interrupted programming pass",
         [](GuardedImage& img) { img.put(0, header(1, "GOOD", 3, 2, 9), "abc"); }, 0,
         "CPU/Memory GOOD 3.2.9  2001/06/14 09:30 ?????? 255.255.255 65535/255/255 255:255" + mark + "\n"},
        {"a length past the PROM's end",
         [](GuardedImage& img) {
             good_cpu(img, "GOOD");
             PromSectionHeader h = header(1, "GOOD", 3, 2, 9);
             // The length is not part of the printed line, so the text stays the same. It has to
             // be checked against the PROM's size before summing, since a sum over 0x7FFFFFFF
             // bytes would read far beyond the image.
             h.length = 0x7FFFFFFF;
             img.put(0, h);
         },
         0, healthy + mark + "\n"},
        {"a second header without the magic, its sum holding",
         [](GuardedImage& img) {
             good_cpu(img, "GOOD");
             // Changes the last byte of the second header's magic. The sum alone would accept this
             // section, so the mark has to come from the magic check.
             img.data()[0x40000 + PSH_MAGIC + 3] ^= 1;
         },
         0, healthy + mark + "\n"},
        {"no valid code: no mark", [](GuardedImage&) {}, 0, "   unknown (No valid code in this PROM)\n"},
    };
    for (const LineCase& c : cases) {
        GuardedImage img;
        c.make(img);
        fixture::PromWindow prom(img.data());
        ProgramRun o = run_in_child([&] { print_board_version(prom.base()); });
        EXPECT_EQ(o.status, 0) << c.what;
        EXPECT_EQ(o.out, c.line) << c.what;
    }
}

TEST(PrintAvailableVersion, SkipsAbsentAndPlaceholderEntries) {
    static const unsigned char placeholder[] = "XXXXXX";
    // The entry with the empty name ends the catalogue; the array is passed without a count. A
    // null image and the placeholder text are both passed over, which leaves nothing to list and
    // nothing that can fail.
    const KvPromEntry catalogue[] = {{"cpu", nullptr}, {"dual-pci", placeholder}, {"", nullptr}};
    ProgramRun o = run_in_child([&] { print_available_version(catalogue); });
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "\nVerifying Checksums: Okay\n");
}

TEST(PrintAvailableVersion, StopsAtTheSecondImageWhenItFails) {
    GuardedImage first, second, third;
    good_cpu(first, "ONE");
    good_cpu(second, "TWO");
    second.data()[0x40000 + 32] ^= 1; // its second section no longer verifies
    good_cpu(third, "THREE");
    third.data()[32] ^= 1; // would print its own message if it were tested
    static const unsigned char placeholder[] = "XXXXXX";
    // All three images are listed before the first sum is checked, so THREE appears although the
    // run ends at TWO. The failing entry is catalogued as "mem", so the "(cpu)" in the expected
    // message is not the catalogue name.
    const KvPromEntry catalogue[] = {
        {"cpu", first.data()}, {"dual-kort", placeholder}, {"mem", second.data()},
        {"qpt-kort", nullptr}, {"dual-pci", third.data()}, {"", nullptr},
    };
    ProgramRun o = run_in_child([&] { print_available_version(catalogue); });
    // A failed checksum ends the child with status 1; the single message in the output shows that
    // the third image was not tested after it.
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "          CPU/Memory ONE 3.2.9  2001/06/14 09:30 POST 3.2.9 2001/06/14 09:30\n"
                     "          CPU/Memory TWO 3.2.9  2001/06/14 09:30 POST 3.2.9 2001/06/14 09:30\n"
                     "          CPU/Memory THREE 3.2.9  2001/06/14 09:30 POST 3.2.9 2001/06/14 09:30\n"
                     "\n"
                     "Verifying Checksums: \n"
                     "Checksum of POST (cpu) section is not valid\n");
}

TEST(PrintAvailableVersion, CarriedImagesListInCatalogueOrderAndVerify) {
    ProgramRun o = run_in_child([] { print_available_version(); });
    EXPECT_EQ(o.status, 0);
    const char* descriptions_in_order[] = {"CPU/Memory", "I/O Type 1", "I/O Type 2",
                                           "I/O Type 3", "I/O Type 4", "I/O Type 5"};
    std::size_t at = 0;
    for (const char* d : descriptions_in_order) {
        // Each description has ten characters, so ten blanks and the description fill exactly the
        // 20 columns compared. The rest of the line, with versions and dates, is left open so that
        // new images do not break the test.
        ASSERT_EQ(o.out.compare(at, 20, std::string(10, ' ') + d), 0) << o.out;
        // Moves to the start of the next line. If there is no line break, npos + 1 wraps to 0 and
        // the next comparison fails on the first line's text.
        at = o.out.find('\n', at) + 1;
    }
    EXPECT_EQ(o.out.substr(at), "\nVerifying Checksums: Okay\n");
}

} // namespace
