// The chip model by itself, driven only by bus read and write cycles: a table
// of command sequences with the reads they must give and the array after.
#include "sim/board/chip.h"

#include "hardware/am29f040.h"
#include "sim/board/bus.h"
#include "sim/board/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace am29f040;
using sim::ChipConfig;
using sim::ChipFault;
using sim::Timing;

// Lies above the 32-bit range, so an address cut to 32 bits on its way to the chip would miss it
// and show up as a failure.
constexpr std::uint64_t BASE = 0x1'0000'0000; // where the chip sits on the bus
// Neither 0xFF nor 0x00, so an erased byte, a fully programmed byte and an untouched one can be
// told apart.
constexpr std::uint8_t FILL = 0x5A;           // every byte before a case runs

// One step of a script that ChipSequence plays. Write, read and reads go through the bus; wait
// moves the clock; set changes the storage behind the chip's back. Value is 64 bits wide because a
// wait such as LONG, 20,000,000,000 ns, does not fit 32.
struct Op {
    enum Kind { write, read, wait, set, reads } kind;
    std::uint32_t offset = 0;
    std::uint64_t value = 0;  // byte written/expected; ns to wait; reads to make
    // Applied to the byte read but not to the expected value, so value must hold no bit outside
    // the mask, or the comparison cannot succeed.
    std::uint8_t mask = 0xFF; // bits of a read that are compared
};
using Seq = std::vector<Op>;

Op W(std::uint32_t o, std::uint8_t v) {
    return {Op::write, o, v};
}
Op R(std::uint32_t o, std::uint8_t v, std::uint8_t mask = 0xFF) {
    return {Op::read, o, v, mask};
}
Op Wait(std::uint64_t ns) {
    return {Op::wait, 0, ns};
}
// Needs no command sequence, so it can prepare a byte with ones that programming could not put
// there, as in Set(0x200, 0x0F).
Op Set(std::uint32_t o, std::uint8_t v) {
    return {Op::set, o, v};
}
// The bytes read are dropped. In fast timing the reads themselves bring an operation to its end,
// and that is what this step is for.
Op Reads(std::uint32_t o, int n) {
    return {Op::reads, o, static_cast<std::uint64_t>(n)};
}

// The left side is taken by value so that it can be extended and returned. A bare braced list
// cannot be an operand, which is why the table spells out Seq{...} in its sums.
Seq operator+(Seq a, const Seq& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Two cycles that must come in this order; a misfit in either drops the whole sequence (see
// MisfitCycleDropsSequence).
Seq unlock() {
    return {W(UNLOCK1_ADDR, UNLOCK1_DATA), W(UNLOCK2_ADDR, UNLOCK2_DATA)};
}
// The fourth write carries both the target and the data. Programming can clear bits but not set
// them: 0x30 over 0xF3 leaves 0x30, while 0xF0 over 0x0F leaves 0x00.
Seq program(std::uint32_t o, std::uint8_t d) {
    return unlock() + Seq{W(COMMAND_ADDR, CMD_PROGRAM), W(o, d)};
}
// Five cycles shared by both erases; the sixth, added by the caller, chooses between one sector
// and the whole chip.
Seq erase_setup() {
    return unlock() + Seq{W(COMMAND_ADDR, CMD_ERASE_SETUP)} + unlock();
}
// The sector is chosen by the address of the last write, and any offset inside it will do. More
// sectors can join by repeating just that last write while the erase window is open.
Seq sector_erase(int s) {
    return erase_setup() + Seq{W(static_cast<std::uint32_t>(s) * SECTOR_SIZE, CMD_SECTOR_ERASE)};
}
Seq chip_erase() {
    return erase_setup() + Seq{W(COMMAND_ADDR, CMD_CHIP_ERASE)};
}
// Leaves the chip giving identification codes instead of array bytes, so a case that goes on to
// read the array must reset first.
Seq autoselect() {
    return unlock() + Seq{W(COMMAND_ADDR, CMD_AUTOSELECT)};
}
// A single cycle without unlock. It ends autoselect and a latched DQ5, but a chip that is busy
// programming or erasing ignores it.
Seq reset() {
    return {W(RESET_ADDR, CMD_RESET)};
}

// Status masks: the bits a status read must show, DQ6 left out where its
// phase does not matter.
constexpr std::uint8_t POLL = DQ7_DATA_POLL | DQ5_TIME_LIMIT;
// Adds DQ3 to the polled bits, since that bit separates the open window (0) from the running erase
// (1).
constexpr std::uint8_t ERASE_STATUS = DQ7_DATA_POLL | DQ5_TIME_LIMIT | DQ3_ERASE_TIMER;

// Enough time for any operation but a chip erase to end, with time to spare.
constexpr std::uint64_t LONG = 20'000'000'000;

// A row of the table. The array entries are compared with the storage itself, so they hold
// whatever mode the chip ends in; offsets not listed are not checked. Config and timing come last
// because most rows leave them at their defaults.
struct Case {
    std::string name;
    Seq ops;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> array; // expected afterwards
    ChipConfig config{};
    Timing timing = Timing::datasheet;
};

ChipConfig with_fault(ChipFault f) {
    ChipConfig c;
    c.faults.push_back(f);
    return c;
}
// Bit n protects sector n: 1u << 2 makes the protect code read 1 in sector 2 and 0 in sector 1.
ChipConfig protecting(std::uint8_t sectors) {
    ChipConfig c;
    c.protected_sectors = sectors;
    return c;
}

// Built on the first call, so registering the tests does not depend on the order in which globals
// are initialised. Many rows wait until 1000 ns before a limit, read, wait the last 1000 ns and
// read again: the first read must find the chip still busy, the second must find the operation
// over. The bus time of the reads in between has to stay below that margin.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"ReadsArrayAtPowerUp", {R(0, FILL), R(CHIP_SIZE - 1, FILL)}, {}},
        {"AutoselectCodesUntilReset",
         autoselect() +
             Seq{R(ID_MANUFACTURER_ADDR, MANUFACTURER_AMD), R(ID_DEVICE_ADDR, DEVICE_AM29F040),
                 R(2 * SECTOR_SIZE + ID_PROTECT_ADDR, 1), R(SECTOR_SIZE + ID_PROTECT_ADDR, 0),
                 R(ID_MANUFACTURER_ADDR, MANUFACTURER_AMD)} +
             reset() + Seq{R(0, FILL), R(1, FILL)},
         {},
         protecting(1u << 2)},
        {"UnlockedResetLeavesAutoselect", autoselect() + unlock() + Seq{W(COMMAND_ADDR, CMD_RESET), R(1, FILL)}, {}},
        {"ProgramStatusThenData",
         Seq{Set(0x100, 0xF3)} + program(0x100, 0x30) +
             // busy: DQ7 the complement of the data's bit 7, DQ6 toggling
             Seq{R(0x100, 0x80 | DQ6_TOGGLE), R(0x100, 0x80), Wait(BYTE_PROGRAM_TYP_NS), R(0x100, 0x30),
                 R(0x100, 0x30)},
         {{0x100, 0x30}, {0x101, FILL}}},
        {"ProgramTakesTypicalTime",
         program(0x10, 0x00) + Seq{Wait(BYTE_PROGRAM_TYP_NS - 1000), R(0x10, 0x80, POLL), Wait(1000), R(0x10, 0x00)},
         {{0x10, 0x00}}},
        {"CommandAddressesDecodeFifteenBits",
         Seq{W(0x40000 | UNLOCK1_ADDR, UNLOCK1_DATA), W(0x18000 | UNLOCK2_ADDR, UNLOCK2_DATA),
             W(0x70000 | COMMAND_ADDR, CMD_PROGRAM), W(0x20, 0x0A), Wait(LONG), R(0x20, 0x0A)},
         {{0x20, 0x0A}}},
        {"ZeroToOneEndsInDq5UntilReset",
         // 0x0F AND 0xF0: the zeros are cleared, the ones cannot be set
         Seq{Set(0x200, 0x0F)} + program(0x200, 0xF0) +
             Seq{Wait(BYTE_PROGRAM_MAX_NS - 1000), R(0x200, 0x00, POLL), Wait(1000), R(0x200, DQ5_TIME_LIMIT, POLL),
                 Wait(LONG), R(0x200, DQ5_TIME_LIMIT, POLL)} +
             // the latch ignores everything but reset
             program(0x300, 0x00) + Seq{Wait(LONG), R(0x300, DQ5_TIME_LIMIT, POLL)} + reset() +
             Seq{R(0x200, 0x00), R(0x300, FILL)},
         {{0x200, 0x00}, {0x300, FILL}}},
        {"ZeroToOneReportsSuccessSilently",
         [] {
             // The first read after the end gives the data asked for, 0xF0, and the second gives
             // what is stored, 0x0F AND 0xF0 = 0x00. Swapping or merging these reads would lose
             // the point of the case.
             return Seq{Set(0x200, 0x0F)} + program(0x200, 0xF0) + Seq{Wait(LONG), R(0x200, 0xF0), R(0x200, 0x00)};
         }(),
         {{0x200, 0x00}},
         [] {
             ChipConfig c;
             // With this off, programming a one over a zero ends like a success instead of
             // latching DQ5.
             c.zero_to_one_sets_dq5 = false;
             return c;
         }()},
        {"WritesAndResetIgnoredWhileProgramming",
         program(0x10, 0x00) + reset() + program(0x11, 0x00) + Seq{R(0x10, 0x80, POLL), Wait(LONG), R(0x10, 0x00)},
         {{0x10, 0x00}, {0x11, FILL}}},
        {"ProgramEndsOnTheNextCommand",
         // no read finds the first program ended: the next command's first cycle does
         program(0x10, 0x00) + Seq{Wait(LONG)} + program(0x11, 0x10) +
             Seq{R(0x11, 0x80, POLL), Wait(LONG), R(0x10, 0x00), R(0x11, 0x10)},
         {{0x10, 0x00}, {0x11, 0x10}}},
        {"MisfitCycleDropsSequence",
         Seq{W(UNLOCK1_ADDR, UNLOCK1_DATA), W(0x1234, UNLOCK2_DATA), W(COMMAND_ADDR, CMD_PROGRAM), W(0x10, 0x00),
             R(0x10, FILL)} +
             unlock() + Seq{W(COMMAND_ADDR, 0x77), W(0x10, 0x00), R(0x10, FILL)} +
             // a stray write in autoselect drops it too
             autoselect() + Seq{W(0x10, 0x00), R(0, FILL)},
         {{0x10, FILL}}},
        {"SectorEraseWindowThenErase",
         sector_erase(1) +
             // DQ3 0 in the window, 1 once erasing; DQ7 0 throughout
             Seq{R(SECTOR_SIZE, 0x00, ERASE_STATUS), Wait(ERASE_WINDOW_NS),
                 R(SECTOR_SIZE, DQ3_ERASE_TIMER, ERASE_STATUS), Wait(SECTOR_ERASE_TYP_NS - 1000),
                 R(SECTOR_SIZE + 5, DQ3_ERASE_TIMER, ERASE_STATUS), Wait(1000), R(SECTOR_SIZE, 0xFF),
                 R(2 * SECTOR_SIZE - 1, 0xFF), R(2 * SECTOR_SIZE, FILL)},
         {{SECTOR_SIZE, 0xFF}, {2 * SECTOR_SIZE - 1, 0xFF}, {SECTOR_SIZE - 1, FILL}, {2 * SECTOR_SIZE, FILL}}},
        {"WindowTakesMoreSectors",
         sector_erase(1) + Seq{W(3 * SECTOR_SIZE + 0x77, CMD_SECTOR_ERASE), Wait(ERASE_WINDOW_NS - 1000),
                               W(5 * SECTOR_SIZE, CMD_SECTOR_ERASE), Wait(ERASE_WINDOW_NS - 1000),
                               R(0, 0x00, ERASE_STATUS), Wait(1000), R(0, DQ3_ERASE_TIMER, ERASE_STATUS), Wait(LONG),
                               R(0, FILL)},
         {{SECTOR_SIZE, 0xFF},
          {3 * SECTOR_SIZE, 0xFF},
          {5 * SECTOR_SIZE, 0xFF},
          {2 * SECTOR_SIZE, FILL},
          {4 * SECTOR_SIZE, FILL}}},
        {"OtherCommandInWindowDropsErase",
         sector_erase(1) + Seq{W(RESET_ADDR, 0x00), R(SECTOR_SIZE, FILL), Wait(LONG), R(SECTOR_SIZE, FILL)},
         {{SECTOR_SIZE, FILL}}},
        {"WritesIgnoredWhileErasing",
         sector_erase(0) + Seq{Wait(ERASE_WINDOW_NS)} + reset() + program(0x10, 0x00) + sector_erase(2) +
             Seq{R(0, DQ3_ERASE_TIMER, ERASE_STATUS), Wait(LONG), R(0x10, 0xFF)},
         {{0x10, 0xFF}, {2 * SECTOR_SIZE, FILL}}},
        {"ChipEraseSparesProtectedSector",
         chip_erase() + Seq{Wait(7 * SECTOR_ERASE_TYP_NS - 1000), R(0, DQ3_ERASE_TIMER, ERASE_STATUS), Wait(1000),
                            R(0, 0xFF), R(SECTOR_SIZE * 6, FILL)},
         {{0, 0xFF}, {CHIP_SIZE - 1, 0xFF}, {6 * SECTOR_SIZE, FILL}, {7 * SECTOR_SIZE - 1, FILL}},
         protecting(1u << 6)},
        {"ProtectedProgramStatusThenUnchanged",
         program(4 * SECTOR_SIZE, 0x00) + Seq{R(4 * SECTOR_SIZE, 0x80, POLL), Wait(PROTECTED_PROGRAM_NS),
                                              R(4 * SECTOR_SIZE, FILL), R(4 * SECTOR_SIZE, FILL)},
         {{4 * SECTOR_SIZE, FILL}},
         protecting(1u << 4)},
        {"ProtectedEraseStatusThenUnchanged",
         sector_erase(4) + Seq{W(5 * SECTOR_SIZE, CMD_SECTOR_ERASE), Wait(ERASE_WINDOW_NS),
                               R(4 * SECTOR_SIZE, DQ3_ERASE_TIMER, ERASE_STATUS), Wait(PROTECTED_ERASE_NS),
                               R(4 * SECTOR_SIZE, FILL)},
         {{4 * SECTOR_SIZE, FILL}, {5 * SECTOR_SIZE, FILL}},
         protecting((1u << 4) | (1u << 5))},
        {"SectorWontEraseEndsInDq5",
         sector_erase(3) +
             Seq{W(2 * SECTOR_SIZE, CMD_SECTOR_ERASE), Wait(ERASE_WINDOW_NS + SECTOR_ERASE_MAX_NS - 1000),
                 R(3 * SECTOR_SIZE, DQ3_ERASE_TIMER, ERASE_STATUS), Wait(1000),
                 R(3 * SECTOR_SIZE, DQ5_TIME_LIMIT | DQ3_ERASE_TIMER, ERASE_STATUS), Wait(LONG),
                 R(3 * SECTOR_SIZE, DQ5_TIME_LIMIT | DQ3_ERASE_TIMER, ERASE_STATUS)} +
             reset() + Seq{R(3 * SECTOR_SIZE, FILL)},
         {{3 * SECTOR_SIZE, FILL}, {2 * SECTOR_SIZE, 0xFF}},
         with_fault({ChipFault::Kind::sector_wont_erase, 3, 3})},
        {"FaultHealsAfterTimes",
         sector_erase(3) + Seq{Wait(LONG), R(0, DQ5_TIME_LIMIT, POLL)} + reset() + sector_erase(3) +
             Seq{Wait(LONG), R(3 * SECTOR_SIZE, 0xFF)},
         {{3 * SECTOR_SIZE, 0xFF}},
         [] {
             // The range is inclusive at both ends, so 3, 3 means sector 3 alone.
             ChipFault f{ChipFault::Kind::sector_wont_erase, 3, 3};
             // Used up by the first erase, so the same command sent again after the reset
             // succeeds.
             f.times = 1;
             return with_fault(f);
         }()},
        {"ByteWontProgramEndsInDq5",
         program(0x40, 0x00) + Seq{Wait(BYTE_PROGRAM_MAX_NS), R(0x40, DQ7_DATA_POLL | DQ5_TIME_LIMIT, POLL)} + reset() +
             program(0x50, 0x00) + Seq{Wait(LONG), R(0x50, 0x00)},
         {{0x40, FILL}, {0x50, 0x00}},
         with_fault({ChipFault::Kind::byte_wont_program, 0x40, 0x4F})},
        {"ByteSilentlyFailsReportsSuccess",
         program(0x40, 0x00) + Seq{Wait(LONG), R(0x40, 0x00), R(0x40, FILL)},
         {{0x40, FILL}},
         with_fault({ChipFault::Kind::byte_silently_fails, 0x40, 0x40})},
        {"StuckBitsShowOnReadBackUntilHealed",
         sector_erase(0) + Seq{Wait(LONG), R(0x300, 0xFE), R(0x310, 0xFF)} + sector_erase(0) +
             Seq{Wait(LONG), R(0x300, 0xFF)},
         {{0x300, 0xFF}},
         [] {
             // Bit 0 is held at zero from 0x300 to 0x30F: after an erase 0x300 reads 0xFE instead
             // of 0xFF, while 0x310, just past the range, reads 0xFF.
             ChipFault f{ChipFault::Kind::stuck_bits, 0x300, 0x30F, 0x01, 0x00};
             f.times = 1;
             return with_fault(f);
         }()},
        {"NeverFinishesWithoutDq5AndIgnoresReset",
         program(0x10, 0x00) + Seq{Wait(LONG), R(0x10, 0x80, POLL), Wait(LONG), R(0x10, 0x80, POLL)} + reset() +
             Seq{R(0x10, 0x80, POLL)} + reset() + Seq{Wait(LONG), R(0x10, 0x80, POLL)},
         {{0x10, FILL}},
         with_fault({ChipFault::Kind::never_finishes})},
        {"SlowTakesFactorTimesAsLong",
         program(0x10, 0x00) +
             Seq{Wait(4 * BYTE_PROGRAM_TYP_NS - 1000), R(0x10, 0x80, POLL), Wait(1000), R(0x10, 0x00)},
         {{0x10, 0x00}},
         [] {
             ChipFault f{ChipFault::Kind::slow};
             // Four times the typical program time, so a read 1000 ns before that point must still
             // give status.
             f.factor = 4.0;
             return with_fault(f);
         }()},
        {"FastProgramEndsAfterFewReads",
         program(0x10, 0x00) + Seq{Reads(0x10, 3), R(0x10, 0x00)},
         {{0x10, 0x00}},
         {},
         Timing::fast},
        {"FastEraseEndsAfterFewReads",
         sector_erase(2) + Seq{Reads(2 * SECTOR_SIZE, 6), R(2 * SECTOR_SIZE, 0xFF)},
         {{2 * SECTOR_SIZE, 0xFF}},
         {},
         Timing::fast},
        {"FastSlowChipNeedsMoreReads",
         program(0x10, 0x00) + Seq{Reads(0x10, 8), R(0x10, 0x80, POLL), Reads(0x10, 4), R(0x10, 0x00)},
         {{0x10, 0x00}},
         [] {
             ChipFault f{ChipFault::Kind::slow};
             // Without the fault three reads are enough. Here the ninth read still has to show
             // status, and the fourteenth the data.
             f.factor = 4.0;
             return with_fault(f);
         }(),
         Timing::fast},
    };
    return table;
}

// GoogleTest finds this by argument-dependent lookup; without it a failing row would be printed as
// raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ChipSequence : public testing::TestWithParam<Case> {};

TEST_P(ChipSequence, GivesReadsAndArray) {
    const Case& c = GetParam();
    // The chip works on this vector in place. That lets set steps and the final check reach the
    // array directly, and it means the vector must outlive the chip and must not be resized.
    std::vector<std::uint8_t> storage(CHIP_SIZE, FILL);
    sim::Chip chip(storage, c.config, c.timing);
    sim::Bus bus; // the chip's own, no machine needed
    // The bus is handed a pointer to the chip, so the chip is declared first and destroyed last.
    bus.attach(BASE, CHIP_SIZE, &chip);
    for (std::size_t i = 0; i < c.ops.size(); ++i) {
        const Op& op = c.ops[i];
        // The index counts single cycles, not helpers: in ProgramStatusThenData the Set is op 0,
        // program() is ops 1 to 4 and the first status read is op 5.
        SCOPED_TRACE("op " + std::to_string(i));
        switch (op.kind) {
            case Op::write: bus.write(BASE + op.offset, static_cast<std::uint8_t>(op.value)); break;
            case Op::read:
                // Exactly one bus read per step, because a read toggles DQ6 and takes bus time; a
                // second one would change what later steps see.
                EXPECT_EQ(bus.read(BASE + op.offset) & op.mask, op.value) << "at offset " << std::hex << op.offset;
                break;
            // The clock is shared by the tests of this process and not set back here, so cases may
            // rely on elapsed time but not on absolute time.
            case Op::wait: sim::clock().advance(op.value); break;
            case Op::set: storage[op.offset] = static_cast<std::uint8_t>(op.value); break;
            case Op::reads:
                for (std::uint64_t n = 0; n < op.value; ++n)
                    bus.read(BASE + op.offset);
                break;
        }
    }
    // Goes round the bus because the chip may still be giving status: in
    // NeverFinishesWithoutDq5AndIgnoresReset no bus read would show the array.
    for (auto [offset, value] : c.array)
        EXPECT_EQ(storage[offset], value) << "array at " << std::hex << offset;
}

// Case names become test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Am29F040, ChipSequence, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// A hung chip in fast timing still runs a caller's deadline out quickly: the
// time limit of a sector erase (16 s) passes within a few dozen reads.
TEST(ChipFastTiming, HungEraseAdvancesClock) {
    std::vector<std::uint8_t> storage(CHIP_SIZE, FILL);
    sim::Chip chip(storage, with_fault({ChipFault::Kind::never_finishes}), Timing::fast);
    sim::Bus bus;
    bus.attach(BASE, CHIP_SIZE, &chip);
    // The sequence consists of writes alone, so the kind of each step need not be looked at.
    for (const Op& op : sector_erase(0))
        bus.write(BASE + op.offset, static_cast<std::uint8_t>(op.value));
    std::uint64_t start = sim::clock().now();
    int reads = 0;
    // Nothing in the loop moves the clock except the reads. If fast timing stopped doing so for a
    // hung chip, this would not end.
    while (sim::clock().now() - start < 2 * SECTOR_ERASE_MAX_NS) {
        // three reads of sector-erase window, then erasing for ever, never DQ5
        EXPECT_EQ(bus.read(BASE) & ERASE_STATUS, reads < 3 ? 0 : DQ3_ERASE_TIMER) << "read " << reads;
        ++reads;
    }
    // Leaves room above the few dozen reads needed, so small changes to the fast steps do not
    // break the test.
    EXPECT_LT(reads, 60);
}

} // namespace
