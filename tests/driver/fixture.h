// Small machines for the driver tests, built in code: board-controller nodes
// "zdv" below the root, each with a "quarlet" child whose register sets lie
// on the physical bus, where a pattern device answers every byte with a value
// of its physical address, so that a wrong page frame reads wrong data.
#pragma once

#include "hardware/prom_window.h"
#include "platform/ddi.h"
#include "platform/host.h"
#include "sim/board/bus.h"
#include "sim/description/machine.h"
#include "sim/kernel/kernel.h"
#include "sim/runtime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace drivertest {

inline sim::Property int_prop(const std::string& name, int v) {
    sim::Property p{name, std::vector<std::uint8_t>(sizeof v)};
    std::memcpy(p.value.data(), &v, sizeof v);
    return p;
}

inline sim::Property str_prop(const std::string& name, const std::string& v) {
    sim::Property p{name, std::vector<std::uint8_t>(v.begin(), v.end())};
    p.value.push_back(0);
    return p;
}

// The byte the pattern device answers at physical address a.
inline std::uint8_t pattern(std::uint64_t a) {
    return static_cast<std::uint8_t>((a >> 13) * 37 + (a & 0xFF) + (a >> 32));
}

// Answers reads with pattern(base + offset) and keeps the writes it sees.
class PatternDevice : public sim::BusDevice {
public:
    explicit PatternDevice(std::uint64_t base) : base_(base) {}
    std::uint8_t read(std::uint64_t offset) override { return pattern(base_ + offset); }
    void write(std::uint64_t offset, std::uint8_t value) override { writes[base_ + offset] = value; }
    std::map<std::uint64_t, std::uint8_t> writes; // by physical address

private:
    std::uint64_t base_;
};

struct Board {
    std::optional<int> board_no;   // "board#"
    std::optional<int> portid;     // "qpt-portid"
    std::vector<sim::RegSet> regs; // of the "quarlet" node
};

constexpr std::uint64_t PROM_SIZE = PROM_WINDOW_SIZE;

// Register set i of board b: 512 KiB above 4 GiB, so frames need their high bits.
inline sim::RegSet regset(int b, int i) {
    return sim::RegSet{0x1c000000000ull + static_cast<std::uint64_t>(b) * 0x100000000ull +
                           static_cast<std::uint64_t>(i) * 0x1000000ull,
                       PROM_SIZE, false, false};
}

inline Board board(int b, int nregs = 1) {
    Board d{b, std::nullopt, {}};
    for (int i = 0; i < nregs; ++i)
        d.regs.push_back(regset(b, i));
    return d;
}

inline std::unique_ptr<sim::Machine> make_machine(const std::vector<Board>& boards) {
    auto m = std::make_unique<sim::Machine>();
    m->source = "driver test";
    std::uint32_t id = 1;
    m->root = std::make_unique<sim::Node>();
    m->root->id = id++;
    m->root->props.push_back(str_prop("name", "VORQ,Ostrel-Server"));
    for (const Board& b : boards) {
        auto zdv = std::make_unique<sim::Node>();
        zdv->id = id++;
        zdv->parent = m->root.get();
        zdv->props.push_back(str_prop("name", "zdv"));
        if (b.board_no)
            zdv->props.push_back(int_prop("board#", *b.board_no));
        if (b.portid)
            zdv->props.push_back(int_prop("qpt-portid", *b.portid));
        zdv->props.push_back(str_prop("board-type", "cpu"));
        auto other = std::make_unique<sim::Node>(); // a sibling the kernel passes over
        other->id = id++;
        other->parent = zdv.get();
        other->props.push_back(str_prop("name", "zdv-serial"));
        other->regs.push_back(sim::RegSet{0x100, 0x100, false, false});
        zdv->children.push_back(std::move(other));
        auto q = std::make_unique<sim::Node>();
        q->id = id++;
        q->parent = zdv.get();
        q->props.push_back(str_prop("name", "quarlet"));
        q->props.push_back(str_prop("model", "Am29F040"));
        q->regs = b.regs;
        zdv->children.push_back(std::move(q));
        m->root->children.push_back(std::move(zdv));
    }
    return m;
}

// Boots a machine and puts pattern devices behind every register set.
class DriverTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (booted_ && sim::running()) { // a test may have halted it itself
            EXPECT_EQ(sim::kernel_mappings_live(), 0u) << "a kernel mapping outlived attach";
            EXPECT_EQ(sim::kernel_unmap_mismatches(), 0);
            EXPECT_EQ(sim::kmem_outstanding(), 0u) << "kernel memory leaked";
            EXPECT_EQ(sim::kmem_misuse(), 0);
        }
        sim::halt(); // the bus goes with the machine
        booted_ = false;
        devices_.clear();
    }

    // The devices join the machine's bus once it is up: attaching maps no
    // register and reads none, so the driver's first access finds them.
    void boot(std::unique_ptr<sim::Machine> m) {
        sim::halt();
        devices_.clear();
        std::vector<const sim::Node*> nodes;
        collect(m->root.get(), nodes);
        sim::boot(std::move(m));
        for (const sim::Node* n : nodes)
            for (const sim::RegSet& r : n->regs) {
                if (devices_.count(r.phys) != 0)
                    continue; // nodes that share a register set share its device
                auto d = std::make_unique<PatternDevice>(r.phys);
                sim::bus().attach(r.phys, r.size, d.get());
                devices_[r.phys] = std::move(d);
            }
        booted_ = true;
    }

    void boot(const std::vector<Board>& boards) { boot(make_machine(boards)); }

    static ddi::dev_t dev(ddi::minor_t minor) { return ddi::makedevice(sim::driver_major(), minor); }
    static const ddi::cb_ops& cb() { return *sim::driver_ops()->devo_cb_ops; }

    // The pattern device behind the register set that starts at phys.
    PatternDevice& device_at(std::uint64_t phys) { return *devices_.at(phys); }

private:
    static void collect(const sim::Node* n, std::vector<const sim::Node*>& out) {
        out.push_back(n);
        for (auto& c : n->children)
            collect(c.get(), out);
    }
    std::map<std::uint64_t, std::unique_ptr<PatternDevice>> devices_;
    bool booted_ = false;
};

} // namespace drivertest
