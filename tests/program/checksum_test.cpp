#include "fixture.h"

#include "image/health.h"
#include "program/checksum.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

namespace {

using fixture::GuardedImage;
using fixture::header;

struct SumCase {
    const char* what;
    std::vector<unsigned char> bytes;
    // Given apart from the size of bytes, so it can be shorter than them, zero or negative; at
    // zero and below nothing is summed.
    std::int32_t count;
    std::uint16_t expected;
};

TEST(Checksum, WorkedValues) {
    const SumCase cases[] = {
        {"abc: odd byte added low", {0x61, 0x62, 0x63}, 3, 0x9E3A},
        {"ab", {0x61, 0x62}, 2, 0x9E9D},
        {"a", {0x61}, 1, 0xFF9E},
        {"sum 0xFFFF gives 0xFFFF, never 0", {0xFF, 0xFF}, 2, 0xFFFF},
        {"carry out of bit 15 dropped", {0xFF, 0xFF, 0x00, 0x02}, 4, 0xFFFE},
        {"sum 0 mod 65536", {0x80, 0x00, 0x80, 0x00}, 4, 0xFFFF},
        {"length 0", {0x61}, 0, 0xFFFF},
        {"negative length", {0x61}, -7, 0xFFFF},
        {"count shorter than the bytes", {0x61, 0x62, 0x63}, 2, 0x9E9D},
        // Past eight bytes, the words in runs of four and the rest one by one.
        {"one run of four words", {1, 2, 3, 4, 5, 6, 7, 8}, 8, 0xEFEB},
        {"a run and an odd byte", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, 0xEFE2},
        {"a run and a word", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10, 0xE6E1},
        {"two runs and an odd byte", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, 17, 0xBFA6},
        {"carries out of both bytes dropped", std::vector<unsigned char>(16, 0xFF), 16, 0x0007},
        {"carries and an odd byte", std::vector<unsigned char>(17, 0xFF), 17, 0xFF08},
    };
    for (const SumCase& c : cases) {
        std::int16_t sum = checksum(c.bytes.data(), c.count);
        EXPECT_EQ(static_cast<std::uint16_t>(sum), c.expected) << c.what;
        // The top half of the patterns comes back negative.
        EXPECT_EQ(sum < 0, c.expected >= 0x8000) << c.what;
    }
}

// A dual-pci image: first section at 0, second at 0x70000.
void valid_dual_pci(GuardedImage& img) {
    img.put(0, header(4, "PCIFW", 1, 4, 9), "abc");
    // The type here is 0, yet messages call this section dual-pci: the board name, like the offset
    // 0x70000, comes from the first header's type 4.
    img.put(0x70000, header(0, "POST", 1, 4, 9), "ab");
}

struct VerifyCase {
    const char* what;
    std::function<void(GuardedImage&)> make;
    int status;
    const char* out;
};

// Both sections are tested before the run ends, so two bad ones give two messages but one status
// 1. The blank line at the top is printed once, whichever section fails first.
TEST(VerifyChecksum, ReportsEverySectionAndEndsOnce) {
    const VerifyCase cases[] = {
        {"both sections verify", valid_dual_pci, 0, ""},
        {"stored checksum with the top bit set verifies",
         [](GuardedImage& img) {
             valid_dual_pci(img); // abc sums to 0x9E3A
             // The checksum is stored high byte first, so this byte holds the top bit. A computed
             // sum that was sign-extended before the comparison would not match it.
             EXPECT_EQ(img.data()[PSH_CKSUM], 0x9E);
         },
         0, ""},
        {"both bad: two messages, the full stop on the first only",
         [](GuardedImage& img) {
             valid_dual_pci(img);
             // Data starts right behind the 32-byte header. Here 0x61 becomes 0x60, so the data
             // now sums to 0x9F3A while 0x9E3A stays stored.
             img.data()[32] ^= 1;
             img.data()[0x70000 + 32] ^= 1;
         },
         1, "\nChecksum of PCIFW (dual-pci) section is not valid.\nChecksum of POST (dual-pci) section is not valid\n"},
        {"only the second bad",
         [](GuardedImage& img) {
             valid_dual_pci(img);
             // The data stays whole and the stored value changes, from 0x9E9D to 0x1E9D.
             img.data()[0x70000 + PSH_CKSUM] ^= 0x80;
         },
         1, "\nChecksum of POST (dual-pci) section is not valid\n"},
        {"stored checksum 0 never verifies",
         [](GuardedImage& img) {
             PromSectionHeader h = header(1, "KBOOT", 3, 2, 9);
             // The section is empty and sums to 0xFFFF. As the sum is never 0, a stored 0 cannot
             // match, and it is not taken to mean that no checksum is present.
             h.cksum = 0;
             img.put(0, h);
             img.put(0x40000, header(0, "POST", 3, 2, 9));
         },
         1, "\nChecksum of KBOOT (cpu) section is not valid.\n"},
        {"unknown type: the first section is tested twice",
         [](GuardedImage& img) {
             // Type 7 gives no place for a second section, so its offset is 0 and the same header
             // is read again, with 0x1234 against 0xFFFF both times.
             PromSectionHeader h = header(7, "KBOOT", 1, 0, 0);
             h.cksum = 0x1234;
             img.put(0, h);
         },
         1, "\nChecksum of KBOOT (unknown) section is not valid.\nChecksum of KBOOT (unknown) section is not valid\n"},
        {"second section right up to the image end verifies",
         [](GuardedImage& img) {
             valid_dual_pci(img);
             // The data ends at 0x70000 + 32 + 65504 = 0x80000, the last length that still fits.
             img.put(0x70000, header(0, "POST", 1, 4, 9), std::string(0x10000 - 32, 'z'));
         },
         0, ""},
        {"second section one byte past the image end is not valid, and not read",
         [](GuardedImage& img) {
             valid_dual_pci(img);
             PromSectionHeader h = header(0, "POST", 1, 4, 9);
             // One more byte would lie on the guard page, so the section has to be refused by its
             // length before anything is summed.
             h.length = 0x10000 - 32 + 1;
             img.put(0x70000, h);
         },
         1, "\nChecksum of POST (dual-pci) section is not valid\n"},
        {"first section length far past the image",
         [](GuardedImage& img) {
             valid_dual_pci(img);
             PromSectionHeader h = header(4, "PCIFW", 1, 4, 9);
             // Adding the header size to this length in signed 32-bit arithmetic would overflow,
             // so the bound has to hold without such a sum.
             h.length = 0x7FFFFFFF;
             img.put(0, h);
         },
         1, "\nChecksum of PCIFW (dual-pci) section is not valid.\n"},
        {"negative length is not valid",
         [](GuardedImage& img) {
             valid_dual_pci(img);
             PromSectionHeader h = header(0, "POST", 1, 4, 9);
             // The header helper stores 0xFFFF, which is also the checksum of a negative count.
             // The sums would agree, so the length itself has to be rejected.
             h.length = -1;
             img.put(0x70000, h);
         },
         1, "\nChecksum of POST (dual-pci) section is not valid\n"},
    };
    for (const VerifyCase& c : cases) {
        GuardedImage img;
        c.make(img);
        // A child process lets the exit status and output be compared, and a read into the guard
        // page ends the child rather than the test.
        ProgramRun o = run_in_child([&] { VerifyChecksum(img.data()); });
        EXPECT_EQ(o.status, c.status) << c.what;
        EXPECT_EQ(o.out, c.out) << c.what;
    }
}

struct JudgeCase {
    const char* what;
    std::function<void(GuardedImage&)> make;
    const char* reason; // null: sound
    std::uint32_t second_offset;
};

// The one judgement of a PROM's code: each fault of each section, the first
// one named, and the second section looked for where the first's type puts it.
TEST(JudgeProm, EachSectionsFaultAndTheFirstReason) {
    // Within a section the magic is named before the length: the erased image also has length -1,
    // but its reason is the magic.
    const JudgeCase cases[] = {
        {"both sections sound", valid_dual_pci, nullptr, 0x70000},
        {"erased", [](GuardedImage&) {}, "no magic in the first section's header", 0},
        {"the first header without the magic, its sum holding",
         [](GuardedImage& img) {
             valid_dual_pci(img);
             // The type byte is untouched, so the second section is still looked for at 0x70000
             // although the first has no magic.
             img.data()[PSH_MAGIC] ^= 0x20;
         },
         "no magic in the first section's header", 0x70000},
        {"the first length past the image, never read",
         [](GuardedImage& img) {
             valid_dual_pci(img);
             PromSectionHeader h = header(4, "PCIFW", 1, 4, 9);
             h.length = 0x7FFFFFFF;
             img.put(0, h);
         },
         "the first section's length does not fit the PROM", 0x70000},
        {"a byte of the first section's data",
         [](GuardedImage& img) {
             valid_dual_pci(img);
             // 0x62 becomes 0x66, which moves the sum from 0x9E3A to 0x9E36.
             img.data()[PROM_HEADER_SIZE + 1] ^= 4;
         },
         "the first section's checksum does not hold", 0x70000},
        {"the second section erased", [](GuardedImage& img) { img.put(0, header(4, "PCIFW", 1, 4, 9), "abc"); },
         "no magic in the second section's header", 0x70000},
        {"the second length negative",
         [](GuardedImage& img) {
             valid_dual_pci(img);
             PromSectionHeader h = header(0, "POST", 1, 4, 9);
             h.length = -2;
             img.put(0x70000, h);
         },
         "the second section's length does not fit the PROM", 0x70000},
        {"the second checksum",
         [](GuardedImage& img) {
             valid_dual_pci(img);
             img.data()[0x70000 + PSH_CKSUM + 1] ^= 1;
         },
         "the second section's checksum does not hold", 0x70000},
        {"both bad: the first named",
         [](GuardedImage& img) {
             valid_dual_pci(img);
             img.data()[PROM_HEADER_SIZE] ^= 1;
             img.data()[0x70000 + PROM_HEADER_SIZE] ^= 1;
         },
         "the first section's checksum does not hold", 0x70000},
        {"type 7: the first section is the second too",
         [](GuardedImage& img) { img.put(0, header(7, "ABCDE", 1, 0, 0), "xyz"); }, nullptr, 0},
        {"a cpu image: the second at 0x40000",
         [](GuardedImage& img) {
             img.put(0, header(1, "KBOOT", 3, 2, 9), "abc");
             img.put(0x40000, header(0, "POST", 3, 2, 9), "ab");
         },
         nullptr, 0x40000},
    };
    for (const JudgeCase& c : cases) {
        GuardedImage img;
        c.make(img);
        PromHealth h = judge_prom(img.data());
        const char* reason = prom_health_reason(h);
        EXPECT_EQ(h.sound(), c.reason == nullptr) << c.what;
        EXPECT_STREQ(reason, c.reason) << c.what;
        EXPECT_EQ(h.first.offset, 0u) << c.what;
        EXPECT_EQ(h.second.offset, c.second_offset) << c.what;
        // The mapped PROM's verdict in the program is the same judgement.
        fixture::PromWindow prom(img.data());
        // The window's addresses cannot be read directly, so this also shows that sections_valid
        // goes through the flash accessor; a plain load would fault.
        EXPECT_EQ(sections_valid(prom.base()), h.sound()) << c.what;
    }
}

} // namespace
