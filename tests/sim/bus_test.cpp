// The physical bus and the boards' PROMs on it, as a booted machine puts them.
#include "sim/board/bus.h"

#include "hardware/am29f040.h"
#include "platform/host.h"
#include "sim/board/clock.h"
#include "sim/description/machine.h"
#include "sim/kernel/board_window_watch.h"
#include "sim/kernel/mmu.h"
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

// A boot starts the machine's time at 0, with nobody watching its windows:
// a second machine does not go on with the first one's.
TEST_F(PromsOnBus, ABootStartsTimeAndWatchingAfresh) {
    struct Watcher final : sim::BoardWindowWatcher {
        void mapped(const sim::Node&, unsigned char*, std::size_t, bool) override {}
        void unmapping(unsigned char*) override {}
    } watcher;
    sim::clock().advance(5'000'000);
    sim::bus().read(PHYS_A);
    sim::watch_board_windows(&watcher);
    sim::boot(std::make_unique<sim::Machine>());
    EXPECT_EQ(sim::clock().now(), 0u);
    EXPECT_EQ(sim::board_window_watcher(), nullptr);
}

// Every bus cycle takes the read access time.
TEST_F(PromsOnBus, CyclesTakeTime) {
    std::uint64_t start = sim::clock().now();
    sim::bus().read(PHYS_A);
    sim::bus().write(PHYS_A, 0xF0);
    sim::bus().read(PHYS_B);
    EXPECT_EQ(sim::clock().now() - start, 3 * BUS_CYCLE_NS);
}

// A window onto a chip's 512 KiB on the bus, page by page, as the kernel
// maps a board's PROM: its pages' reads go through the accessors' buffer.
class BusPages final : public sim::TranslatedWindow {
public:
    BusPages(std::uint64_t phys, bool writable)
        : TranslatedWindow(CHIP_SIZE >> sim::MMU_PAGE_SHIFT, sim::MMU_PAGE_SHIFT, writable), phys_(phys) {}

private:
    std::uint64_t frame_address(std::size_t page) override {
        return phys_ + (std::uint64_t{page} << sim::MMU_PAGE_SHIFT);
    }
    std::uint64_t phys_;
};

// Both windows of the PROM at PHYS_A through the accessors, as OpenProm
// maps them: reads of array data come from memory.
class AccessorsOnProm : public PromsOnBus {
protected:
    void SetUp() override {
        PromsOnBus::SetUp();
        r = sim::reserve_address_range(CHIP_SIZE);
        w = sim::reserve_address_range(CHIP_SIZE);
        sim::map_window(r, CHIP_SIZE, &read_pages);
        sim::map_window(w, CHIP_SIZE, &write_pages);
    }
    void TearDown() override {
        sim::unmap_window(r);
        sim::unmap_window(w);
        sim::release_address_range(r, CHIP_SIZE);
        sim::release_address_range(w, CHIP_SIZE);
        PromsOnBus::TearDown();
    }
    // The time each read of offsets takes, read in turn through read.
    template <class Read>
    static std::vector<std::uint64_t> read_times(const std::vector<std::uint32_t>& offsets, Read read) {
        std::vector<std::uint64_t> times;
        for (std::uint32_t o : offsets) {
            std::uint64_t t = sim::clock().now();
            read(o);
            times.push_back(sim::clock().now() - t);
        }
        return times;
    }

    BusPages read_pages{PHYS_A, false}, write_pages{PHYS_A, true};
    unsigned char* r = nullptr;
    unsigned char* w = nullptr;
};

// A read from memory is a bus cycle as any other, and never the second read
// of a polling loop: the pace of loops over array data (fast timing) is the
// bus's own, read for read.
TEST_F(AccessorsOnProm, ReadsFromMemoryTakeTheBussTime) {
    const std::vector<std::uint32_t> offsets = {0x10, 0x11, 0x10, 0x10, 0x10, 0x12, 0x12, 0x13, 0x2000, 0x2000, 0x10};
    storage_a[0x12] = 0x77;
    EXPECT_EQ(kvh_flash_read8(r + 0x12), 0x77);
    EXPECT_EQ(kvh_flash_read8(r + 0x13), STORAGE_FILL);
    std::vector<std::uint64_t> accessors = read_times(offsets, [&](std::uint32_t o) { kvh_flash_read8(r + o); });
    sim::bus().write(PHYS_A, CMD_RESET); // a write ends every polling loop
    kvh_flash_write8(w, CMD_RESET);
    std::vector<std::uint64_t> bus = read_times(offsets, [](std::uint32_t o) { sim::bus().read(PHYS_A + o); });
    EXPECT_EQ(accessors, bus);
    EXPECT_EQ(accessors[3], BUS_CYCLE_NS + BUS_CYCLE_NS) << "the second read of 0x10 in a row is paced";
    EXPECT_EQ(accessors[4], BUS_CYCLE_NS + 2 * BUS_CYCLE_NS);
}

// A command cycle takes the chip off reading array data, and the reads with
// it; the reset brings both back.
TEST_F(AccessorsOnProm, ModesTakeReadsOffTheArray) {
    storage_a[0x40] = 0xF3;
    EXPECT_EQ(kvh_flash_read8(r + ID_DEVICE_ADDR), STORAGE_FILL);
    EXPECT_EQ(kvh_flash_read8(r + 0x40), 0xF3);
    kvh_flash_write8(w + UNLOCK1_ADDR, UNLOCK1_DATA);
    kvh_flash_write8(w + UNLOCK2_ADDR, UNLOCK2_DATA);
    EXPECT_EQ(kvh_flash_read8(r + 0x40 + 1), STORAGE_FILL) << "an unlock cycle leaves the chip reading array data";
    kvh_flash_write8(w + COMMAND_ADDR, CMD_AUTOSELECT);
    EXPECT_EQ(kvh_flash_read8(r + ID_DEVICE_ADDR), DEVICE_AM29F040);
    EXPECT_EQ(kvh_flash_read8(r + ID_MANUFACTURER_ADDR), MANUFACTURER_AMD);
    kvh_flash_write8(w + RESET_ADDR, CMD_RESET);
    EXPECT_EQ(kvh_flash_read8(r + ID_DEVICE_ADDR), STORAGE_FILL);

    // A program: status reads (DQ7 the complement of the data's) until it
    // ends, then the cell, from memory again.
    kvh_flash_write8(w + UNLOCK1_ADDR, UNLOCK1_DATA);
    kvh_flash_write8(w + UNLOCK2_ADDR, UNLOCK2_DATA);
    kvh_flash_write8(w + COMMAND_ADDR, CMD_PROGRAM);
    kvh_flash_write8(w + 0x40, 0x81);
    EXPECT_EQ(kvh_flash_read8(r + 0x40) & DQ7_DATA_POLL, 0) << "busy";
    EXPECT_EQ(kvh_flash_read8(r + 0x41) & DQ7_DATA_POLL, 0) << "busy, at any address";
    sim::clock().advance(BYTE_PROGRAM_MAX_NS);
    EXPECT_EQ(kvh_flash_read8(r + 0x41), STORAGE_FILL);
    EXPECT_EQ(kvh_flash_read8(r + 0x40), 0x81);
    EXPECT_EQ(storage_a[0x40], 0x81);
}

} // namespace
