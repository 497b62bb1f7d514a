// The write-protect probe over described kernel statistics.
#include "program/kstat.h"
#include "sim/description/description.h"
#include "sim/runtime.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void boot_machine(const std::string& toml) {
    sim::boot(sim::parse_description(toml, "fixture.toml"));
}

// expected is the probe's answer: 0 for write-enabled, 1 for write-protected, -1 when no instance
// names the board.
struct BitCase {
    std::uint32_t bsr;
    int board;
    int expected;
};

void PrintTo(const BitCase& c, std::ostream* os) {
    *os << "bsr 0x" << std::hex << c.bsr << std::dec << " board " << c.board;
}

class StatusRegister : public testing::TestWithParam<BitCase> {};

TEST_P(StatusRegister, NamesBoardAndWriteEnable) {
    boot_machine("[[kstat]]\ninstance = 0\nbsr = " + std::to_string(GetParam().bsr) + "\n");
    EXPECT_EQ(is_write_protected(GetParam().board), GetParam().expected);
    sim::halt();
}

constexpr std::uint32_t B(int n) {
    // The unsigned 1 keeps the shift defined up to bit 31; n must lie between 0 and 31.
    return 1u << n;
}

// The board number is spread over four bits out of order: bit 13 counts 2, bit 14 counts 4, bit 15
// counts 8 and bit 16 counts 1. Bits 16 and 14 thus give 1 + 4 = 5, and bits 13 to 15 give 14. Bit
// 5 set means write-enabled. The remaining rows show that neighbouring bits do not leak into the
// number.
INSTANTIATE_TEST_SUITE_P(Bits, StatusRegister,
                         testing::Values(BitCase{B(16) | B(14) | B(5), 5, 0},  // board 5, write-enabled
                                         BitCase{B(16) | B(14), 5, 1},         // board 5, write-protected
                                         BitCase{B(16) | B(14) | B(5), 4, -1}, // names 5, not 4
                                         BitCase{B(16), 1, 1},                 // bit 16 alone: board 1
                                         BitCase{B(13), 2, 1},                 // bit 13 alone: board 2
                                         BitCase{B(13) | B(14) | B(15), 14, 1},
                                         BitCase{B(13) | B(14) | B(15) | B(16) | B(5), 15, 0},
                                         BitCase{B(12) | B(5), 0, 0}, // bit 12 is not in the number
                                         BitCase{B(17) | B(5), 0, 0}, // nor is bit 17
                                         BitCase{0xFFFFFFDFu, 15, 1}, // every bit but 5
                                         BitCase{B(5), 0, 0}));

TEST(WriteProtect, FirstInstanceInOrderDecides) {
    // Described out of order: the probe goes by instance number, not by the chain.
    boot_machine("[[kstat]]\ninstance = 7\nboard = 3\n"
                 "[[kstat]]\ninstance = 2\nboard = 3\nwrite-enabled = false\n");
    EXPECT_EQ(is_write_protected(3), 1);
    sim::halt();
}

TEST(WriteProtect, UnreadableAndIncompleteInstancesArePassedOver) {
    // 0x10020 is bits 16 and 5, board 1 write-enabled, and would give 0 if the failed read were
    // used. Instance 1 has no register value; taken as zero it would pass for board 0, so the
    // second probe expects -1.
    boot_machine("[[kstat]]\ninstance = 0\nbsr = 0x10020\nread-fails = true\n"
                 "[[kstat]]\ninstance = 1\n"
                 "[[kstat]]\ninstance = 5\nboard = 1\nwrite-enabled = false\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(is_write_protected(1), 1);
    EXPECT_EQ(is_write_protected(0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    sim::halt();
}

TEST(WriteProtect, InstanceSixteenIsNeverFound) {
    // The instance describes board 2 properly, so its number alone keeps it from being found.
    boot_machine("[[kstat]]\ninstance = 16\nboard = 2\n");
    EXPECT_EQ(is_write_protected(2), -1);
    sim::halt();
}

TEST(WriteProtect, BoardShorthandAgreesWithItsHardware) {
    // No kstat table is given here: each board node brings its own statistics, and write-enabled
    // is the default.
    boot_machine("[[node]]\nboard = 10\ntype = \"dual-pci\"\n"
                 "[[node]]\nboard = 12\ntype = \"cpu\"\nwrite-enabled = false\n");
    EXPECT_EQ(is_write_protected(10), 0);
    EXPECT_EQ(is_write_protected(12), 1);
    sim::halt();
}

TEST(WriteProtect, StatisticsThatCannotBeOpened) {
    boot_machine("[faults]\nkstat-open-fails = true\n[[kstat]]\ninstance = 0\nboard = 0\n");
    testing::internal::CaptureStderr();
    // The answer is the same -1 as for a board that is not found; only the message tells the two
    // apart.
    EXPECT_EQ(is_write_protected(0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kstat_open() failed\n");
    sim::halt();
}

} // namespace
