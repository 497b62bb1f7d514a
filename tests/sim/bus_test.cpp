// The physical bus and the boards' PROMs on it, as a booted machine puts them.
#include "sim/board/bus.h"

#include "hardware/am29f040.h"
#include "sim/board/clock.h"
#include "sim/description/machine.h"
#include "sim/runtime.h"

#include <gtest/gtest.h>

#include <csignal>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace am29f040;

constexpr std::uint64_t PHYS_A = 0x1'c000'0000;
constexpr std::uint64_t PHYS_B = 0x1'c800'0000;
constexpr std::uint8_t STORAGE_FILL = 0x5A;

// Writes the byte-program sequence for data at offset through the bus.
void program(std::uint64_t base, std::uint32_t offset, std::uint8_t data) {
    sim::bus().write(base + UNLOCK1_ADDR, UNLOCK1_DATA);
    sim::bus().write(base + UNLOCK2_ADDR, UNLOCK2_DATA);
    sim::bus().write(base + COMMAND_ADDR, CMD_PROGRAM);
    sim::bus().write(base + offset, data);
}

// A machine of three PROM nodes: one at PHYS_A, one at PHYS_B whose board's
// write enable is off, one without register sets.
class PromsOnBus : public testing::Test {
protected:
    void SetUp() override {
        auto m = std::make_unique<sim::Machine>();
        m->root = std::make_unique<sim::Node>();
        m->root->id = 1;
        add_prom(*m, 2, PHYS_A, true, storage_a);
        add_prom(*m, 3, PHYS_B, false, storage_b);
        add_prom(*m, 4, std::nullopt, true, storage_c);
        machine = m.get();
        sim::boot(std::move(m));
    }
    void TearDown() override { sim::halt(); }

    void add_prom(sim::Machine& m, std::uint32_t id, std::optional<std::uint64_t> phys, bool enabled,
                  std::vector<std::uint8_t>& storage) {
        auto node = std::make_unique<sim::Node>();
        node->id = id;
        node->parent = m.root.get();
        node->props.push_back({"name", {'q', 'u', 'a', 'r', 'l', 'e', 't', 0}});
        if (phys)
            node->regs.push_back({*phys, CHIP_SIZE});
        sim::Prom prom;
        prom.node = node.get();
        prom.write_enabled = enabled;
        prom.storage = storage;
        m.root->children.push_back(std::move(node));
        m.proms.push_back(prom);
    }

    std::vector<std::uint8_t> storage_a = std::vector<std::uint8_t>(CHIP_SIZE, STORAGE_FILL);
    std::vector<std::uint8_t> storage_b = std::vector<std::uint8_t>(CHIP_SIZE, STORAGE_FILL);
    std::vector<std::uint8_t> storage_c = std::vector<std::uint8_t>(CHIP_SIZE, STORAGE_FILL);
    sim::Machine* machine = nullptr;
};

TEST_F(PromsOnBus, ChipsAnswerAtRegisterSetZero) {
    storage_a[0x1234] = 0x11;
    storage_b[0x1234] = 0x22;
    EXPECT_EQ(sim::bus().read(PHYS_A + 0x1234), 0x11);
    EXPECT_EQ(sim::bus().read(PHYS_B + 0x1234), 0x22);
    // Nothing behind the chip's end or before it: a bus error.
    EXPECT_DEATH(sim::bus().read(PHYS_A + CHIP_SIZE), "bus error: read at physical address 0x1c0080000");
    EXPECT_DEATH(sim::bus().write(PHYS_A - 1, 0), "bus error: write at physical address 0x1bfffffff");
    program(PHYS_A, 0x10, 0x00);
    sim::clock().advance(BYTE_PROGRAM_MAX_NS);
    EXPECT_EQ(sim::bus().read(PHYS_A + 0x10), 0x00);
    EXPECT_EQ(storage_a[0x10], 0x00);
    EXPECT_EQ(storage_c[0x10], STORAGE_FILL);
}

TEST_F(PromsOnBus, WriteDisabledBoardNeverSeesCycles) {
    // Not even autoselect: the chip keeps returning its stored bytes.
    sim::bus().write(PHYS_B + UNLOCK1_ADDR, UNLOCK1_DATA);
    sim::bus().write(PHYS_B + UNLOCK2_ADDR, UNLOCK2_DATA);
    sim::bus().write(PHYS_B + COMMAND_ADDR, CMD_AUTOSELECT);
    EXPECT_EQ(sim::bus().read(PHYS_B + ID_DEVICE_ADDR), STORAGE_FILL);
    program(PHYS_B, 0x10, 0x00);
    sim::clock().advance(BYTE_PROGRAM_MAX_NS);
    EXPECT_EQ(sim::bus().read(PHYS_B + 0x10), STORAGE_FILL);
    EXPECT_EQ(storage_b[0x10], STORAGE_FILL);

    machine->proms[1].write_enabled = true; // the enable is read at every cycle
    program(PHYS_B, 0x10, 0x00);
    sim::clock().advance(BYTE_PROGRAM_MAX_NS);
    EXPECT_EQ(sim::bus().read(PHYS_B + 0x10), 0x00);
}

// The bus goes with its machine; the next machine's holds none of its chips.
TEST_F(PromsOnBus, HaltTakesChipsOffBus) {
    sim::halt();
    EXPECT_DEATH(sim::bus(), "no machine is running");
    sim::boot(std::make_unique<sim::Machine>());
    EXPECT_EXIT(sim::bus().read(PHYS_A), testing::KilledBySignal(SIGBUS), "no device answers");
}

// Every bus cycle takes the read access time.
TEST_F(PromsOnBus, CyclesTakeTime) {
    std::uint64_t start = sim::clock().now();
    sim::bus().read(PHYS_A);
    sim::bus().write(PHYS_A, 0xF0);
    sim::bus().read(PHYS_B);
    EXPECT_EQ(sim::clock().now() - start, 3 * BUS_CYCLE_NS);
}

} // namespace
