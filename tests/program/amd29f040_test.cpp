// The chip command set against a chip model on the simulated bus, reached
// through two windows as the program's mappings reach it: progress dots,
// messages byte for byte, failures, time limits, and the chip left reading
// array data after every routine.
#include "program/amd29f040.h"

#include "hardware/am29f040.h"
#include "platform/host.h"
#include "program/window.h"
#include "sim/board/bus.h"
#include "sim/board/chip.h"
#include "sim/board/clock.h"
#include "sim/kernel/mmu.h"
#include "sim/runtime.h"
#include "tools/format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace am29f040;
using sim::ChipConfig;
using sim::ChipFault;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

constexpr std::uint64_t PHYS = 0x1'e000'0000; // the PROM's register set 0
constexpr std::uint8_t FILL = 0x5A;           // bit 7 clear: never mistaken for erased

// A window's accesses as bus cycles at the PROM's physical address.
class BusWindow final : public sim::WindowTarget {
public:
    std::uint8_t read(std::size_t offset) override { return sim::bus().read(PHYS + offset); }
    void write(std::size_t offset, std::uint8_t value) override { sim::bus().write(PHYS + offset, value); }
};

std::string dots(int n) {
    return std::string(static_cast<std::size_t>(n), '.');
}

class ChipRoutines : public testing::Test {
protected:
    // A machine of no boards, whose bus and MMU the chip and windows use.
    void SetUp() override {
        boot(std::make_unique<sim::Machine>());
        make_chip({});
    }

    // Boots m and puts both windows in its MMU.
    void boot(std::unique_ptr<sim::Machine> m) {
        sim::boot(std::move(m));
        read_window = sim::reserve_address_range(CHIP_SIZE);
        write_window = sim::reserve_address_range(CHIP_SIZE);
        ASSERT_NE(read_window, nullptr);
        ASSERT_NE(write_window, nullptr);
        sim::map_window(read_window, CHIP_SIZE, &target);
        sim::map_window(write_window, CHIP_SIZE, &target);
        PromReadBase = read_window;
        PromWriteBase = write_window;
    }

    void TearDown() override {
        sim::unmap_window(read_window);
        sim::unmap_window(write_window);
        sim::release_address_range(read_window, CHIP_SIZE);
        sim::release_address_range(write_window, CHIP_SIZE);
        sim::halt(); // the bus and the MMU go with the machine
    }

    // Puts a fresh chip over storage on the bus.
    void make_chip(const ChipConfig& config, sim::Timing timing = sim::Timing::fast) {
        sim::bus().clear();
        chip = std::make_unique<sim::Chip>(storage, config, timing);
        sim::bus().attach(PHYS, CHIP_SIZE, chip.get());
    }

    // The chip is still busy: its status toggles DQ6 from read to read.
    void expect_still_busy() {
        std::uint8_t a = kvh_flash_read8(PromReadBase + 0x12345);
        std::uint8_t b = kvh_flash_read8(PromReadBase + 0x12345);
        EXPECT_EQ((a ^ b) & DQ6_TOGGLE, DQ6_TOGGLE) << "reads 0x" << std::hex << +a << ", 0x" << +b;
    }

    // The chip answers with array data: neither status nor autoselect codes.
    void expect_read_mode() {
        std::uint8_t saved0 = storage[0], saved1 = storage[1], saved = storage[0x12345];
        storage[0] = 0x3C;
        storage[1] = 0x00;
        storage[0x12345] = 0x42;
        EXPECT_EQ(kvh_flash_read8(PromReadBase + 0), 0x3C);
        EXPECT_EQ(kvh_flash_read8(PromReadBase + 1), 0x00);
        EXPECT_EQ(kvh_flash_read8(PromReadBase + 0x12345), 0x42);
        EXPECT_EQ(kvh_flash_read8(PromReadBase + 0x12345), 0x42);
        storage[0] = saved0;
        storage[1] = saved1;
        storage[0x12345] = saved;
    }

    // Leaves the chip in autoselect, so a routine's reset shows.
    void enter_autoselect() {
        kvh_flash_write8(PromWriteBase + UNLOCK1_ADDR, UNLOCK1_DATA);
        kvh_flash_write8(PromWriteBase + UNLOCK2_ADDR, UNLOCK2_DATA);
        kvh_flash_write8(PromWriteBase + COMMAND_ADDR, CMD_AUTOSELECT);
        ASSERT_EQ(kvh_flash_read8(PromReadBase + ID_DEVICE_ADDR), DEVICE_AM29F040);
    }

    std::vector<std::uint8_t> storage = std::vector<std::uint8_t>(CHIP_SIZE, FILL);
    std::unique_ptr<sim::Chip> chip;
    BusWindow target;
    unsigned char* read_window = nullptr;
    unsigned char* write_window = nullptr;
};

ChipConfig with_fault(ChipFault f) {
    ChipConfig c;
    c.faults.push_back(f);
    return c;
}

TEST_F(ChipRoutines, IdentifierThenReadMode) {
    EXPECT_EQ(amd29f040_get_id(), 0x01A4u);
    expect_read_mode();
}

TEST_F(ChipRoutines, EraseAllSectors) {
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(amd29f040_erase(), 0);
    EXPECT_EQ(GetCapturedStdout(), dots(32) + " ");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(std::vector<std::uint8_t>(storage), std::vector<std::uint8_t>(CHIP_SIZE, 0xFF));
    expect_read_mode();
}

TEST_F(ChipRoutines, EraseFailureAtThirdSectorLeavesEightDots) {
    make_chip(with_fault({ChipFault::Kind::sector_wont_erase, 2, 2}));
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(amd29f040_erase(), -1);
    EXPECT_EQ(GetCapturedStdout(), dots(8));
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(storage[SECTOR_SIZE * 2 - 1], 0xFF);
    EXPECT_EQ(storage[SECTOR_SIZE * 2], FILL);
    EXPECT_EQ(storage[SECTOR_SIZE * 3], FILL); // the rest not attempted
    expect_read_mode();
}

TEST_F(ChipRoutines, BlockEraseOfOneSector) {
    EXPECT_EQ(amd29f040_block_erase(amd29f040[5]), 0);
    EXPECT_EQ(storage[5 * SECTOR_SIZE], 0xFF);
    EXPECT_EQ(storage[6 * SECTOR_SIZE - 1], 0xFF);
    EXPECT_EQ(storage[4 * SECTOR_SIZE], FILL);
    EXPECT_EQ(storage[6 * SECTOR_SIZE], FILL);
    expect_read_mode();
}

TEST_F(ChipRoutines, ProgramWholeChip) {
    std::vector<unsigned char> image(CHIP_SIZE);
    for (std::uint32_t i = 0; i < CHIP_SIZE; ++i)
        image[i] = static_cast<unsigned char>(i * 7 + (i >> 11));
    std::fill(storage.begin(), storage.end(), 0xFF);
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(amd29f040_program(image.data(), 0, CHIP_SIZE), 0);
    EXPECT_EQ(GetCapturedStdout(), dots(32) + " ");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_TRUE(std::equal(image.begin(), image.end(), storage.begin()));
    expect_read_mode();
}

TEST_F(ChipRoutines, ProgramLengthZeroWritesResetAndBlank) {
    enter_autoselect();
    CaptureStdout();
    EXPECT_EQ(amd29f040_program(nullptr, 0x100, 0), 0);
    EXPECT_EQ(GetCapturedStdout(), " ");
    EXPECT_EQ(storage[0x100], FILL);
    expect_read_mode();
}

// Dots fall where the count of bytes still to write is a multiple of 0x4000;
// a failing byte shows how many have been printed by then.
struct DotCase {
    const char* name;
    std::uint32_t length;
    std::optional<std::uint32_t> failing; // index of a byte that ends in DQ5
    std::string out;
};

class ProgramDots : public ChipRoutines, public testing::WithParamInterface<DotCase> {};

TEST_P(ProgramDots, FallWhereCountLeftIsMultiple) {
    const DotCase& c = GetParam();
    constexpr std::uint32_t START = 0x10000;
    if (c.failing)
        make_chip(with_fault({ChipFault::Kind::byte_wont_program, START + *c.failing, START + *c.failing}));
    std::fill(storage.begin(), storage.end(), 0xFF);
    std::vector<unsigned char> source(c.length, 0x00);
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(amd29f040_program(source.data(), START, c.length), c.failing ? -1 : 0);
    EXPECT_EQ(GetCapturedStdout(), c.out);
    EXPECT_EQ(GetCapturedStderr(),
              c.failing ? tools::format("Error while writing to FLASH offset %x\n", START + *c.failing) : "");
    expect_read_mode();
}

void PrintTo(const DotCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(AmdProgram, ProgramDots,
                         testing::Values(DotCase{"Length4001", 0x4001, std::nullopt, ".. "},
                                         DotCase{"Length4001FailsSecondByte", 0x4001, 1, "."},
                                         DotCase{"Length4001FailsLastByte", 0x4001, 0x4000, "."},
                                         DotCase{"Length4000FailsLastByte", 0x4000, 0x3FFF, ""},
                                         DotCase{"Length8000FailsAfterFirstDot", 0x8000, 0x4000, "."},
                                         DotCase{"FailsFirstByte", 0x80000, 0, ""}),
                         [](const testing::TestParamInfo<DotCase>& info) { return std::string(info.param.name); });

TEST_F(ChipRoutines, ProgramFailureAtOffsetZero) {
    make_chip(with_fault({ChipFault::Kind::byte_wont_program, 0, 0}));
    std::vector<unsigned char> image(CHIP_SIZE, 0x00);
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(amd29f040_program(image.data(), 0, CHIP_SIZE), -1);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "Error while writing to FLASH offset 0\n");
    EXPECT_EQ(storage[1], FILL);
    expect_read_mode();
}

// A byte that cannot be programmed leaves the chip in its error latch: the
// byte routine writes no reset, the caller does.
TEST_F(ChipRoutines, ByteProgramFailureLeavesResetToCaller) {
    storage[0x40] = 0x00;
    EXPECT_EQ(amd29f040_byte_program(0x80, 0x40), -1);
    EXPECT_EQ(kvh_flash_read8(PromReadBase + 0x40) & DQ5_TIME_LIMIT, DQ5_TIME_LIMIT);
    kvh_flash_write8(PromWriteBase + RESET_ADDR, CMD_RESET);
    EXPECT_EQ(kvh_flash_read8(PromReadBase + 0x40), 0x00);
}

TEST_F(ChipRoutines, ByteProgramAcceptsIntData) {
    storage[0x40] = 0xFF;
    EXPECT_EQ(amd29f040_byte_program(0x1A5, 0x40), 0); // low 8 bits used
    EXPECT_EQ(storage[0x40], 0xA5);
}

// Time limits, on the virtual clock, for a chip that never reports an end.
// The reset written after the limit cannot reach a busy chip: it stays busy.
TEST_F(ChipRoutines, NeverFinishingEraseHitsTimeLimit) {
    make_chip(with_fault({ChipFault::Kind::never_finishes}));
    std::uint64_t start = sim::clock().now();
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(amd29f040_erase(), -1);
    std::uint64_t took = sim::clock().now() - start;
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "Timed out erasing FLASH sector at offset 0\n");
    EXPECT_GE(took, 2 * SECTOR_ERASE_MAX_NS);
    EXPECT_LT(took, 2 * SECTOR_ERASE_MAX_NS + SECTOR_ERASE_TYP_NS);
    expect_still_busy();
}

TEST_F(ChipRoutines, NeverFinishingProgramHitsTimeLimit) {
    make_chip(with_fault({ChipFault::Kind::never_finishes}));
    std::vector<unsigned char> image(CHIP_SIZE, 0x00);
    std::uint64_t start = sim::clock().now();
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(amd29f040_program(image.data(), 0, CHIP_SIZE), -1);
    std::uint64_t took = sim::clock().now() - start;
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "Timed out writing to FLASH offset 0\nError while writing to FLASH offset 0\n");
    EXPECT_GE(took, 2 * BYTE_PROGRAM_MAX_NS);
    EXPECT_LT(took, 2 * BYTE_PROGRAM_MAX_NS + BYTE_PROGRAM_TYP_NS);
    expect_still_busy();
}

// A slow chip that still ends within the data sheet's maximum is no timeout.
TEST_F(ChipRoutines, SlowChipWithinMaximumSucceeds) {
    ChipFault slow{ChipFault::Kind::slow};
    slow.factor = 40; // 280 us a byte, the maximum is 300 us
    make_chip(with_fault(slow), sim::Timing::datasheet);
    std::fill(storage.begin(), storage.end(), 0xFF);
    std::vector<unsigned char> bytes(16, 0x11);
    std::uint64_t start = sim::clock().now();
    CaptureStdout();
    EXPECT_EQ(amd29f040_program(bytes.data(), 0x20, 16), 0);
    EXPECT_EQ(GetCapturedStdout(), ". ");
    EXPECT_EQ(storage[0x2F], 0x11);
    EXPECT_GE(sim::clock().now() - start, 16 * 280'000u);
}

// A board whose write enable is off: no cycle reaches the chip, which keeps
// returning its stored bytes. A stored byte with bit 7 set passes for erased
// data at once; one with bit 7 clear holds the poll until the time limit.
class WriteProtectedBoard : public ChipRoutines {
protected:
    void SetUp() override {
        auto m = std::make_unique<sim::Machine>();
        m->root = std::make_unique<sim::Node>();
        m->root->id = 1;
        auto node = std::make_unique<sim::Node>();
        node->id = 2;
        node->parent = m->root.get();
        node->props.push_back({"name", {'q', 'u', 'a', 'r', 'l', 'e', 't', 0}});
        node->regs.push_back({PHYS, CHIP_SIZE});
        sim::Prom prom;
        prom.node = node.get();
        prom.write_enabled = false;
        prom.storage = storage;
        m->root->children.push_back(std::move(node));
        m->proms.push_back(prom);
        boot(std::move(m));
    }
};

TEST_F(WriteProtectedBoard, ProgramHitsTimeLimit) {
    std::vector<unsigned char> image(CHIP_SIZE, 0xFF);
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(amd29f040_program(image.data(), 0, CHIP_SIZE), -1);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "Timed out writing to FLASH offset 0\nError while writing to FLASH offset 0\n");
    EXPECT_EQ(storage, std::vector<std::uint8_t>(CHIP_SIZE, FILL));
}

TEST_F(WriteProtectedBoard, EraseHitsTimeLimitAtFirstUnerasedLookingSector) {
    for (std::uint32_t s : amd29f040)
        storage[s] = s < 3 * SECTOR_SIZE ? 0xFF : FILL;
    std::uint64_t start = sim::clock().now();
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(amd29f040_erase(), -1);
    EXPECT_EQ(GetCapturedStdout(), dots(12));
    EXPECT_EQ(GetCapturedStderr(), "Timed out erasing FLASH sector at offset 30000\n");
    EXPECT_GE(sim::clock().now() - start, 2 * SECTOR_ERASE_MAX_NS);
    EXPECT_EQ(storage[3 * SECTOR_SIZE + 1], FILL);
    EXPECT_EQ(amd29f040_get_id(), 0xFF00u | FILL); // never in autoselect: bytes 0 and 1
}

} // namespace
