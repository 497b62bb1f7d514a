// The machine's physical bus and the boards' PROMs on it.
#include "sim/bus.h"

#include "hardware/am29f040.h"
#include "sim/board_prom.h"
#include "sim/boot_steps.h"
#include "sim/clock.h"
#include "sim/power_cut.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace sim {
namespace {

class PhysicalBus final : public Bus {
public:
    void attach(std::uint64_t base, std::uint64_t size, BusDevice* device) override {
        for (const Slot& s : slots_)
            if (base < s.base + s.size && s.base < base + size)
                throw std::logic_error("two devices at one bus address");
        slots_.push_back(Slot{base, size, device});
        last_ = nullptr;
        ++bus_epoch;
    }

    void clear() override {
        slots_.clear();
        last_ = nullptr;
        ++bus_epoch;
    }

    std::uint8_t read(std::uint64_t phys) override {
        std::uint8_t v = decoder_.read(phys);
        cycle();
        return v;
    }

    void write(std::uint64_t phys, std::uint8_t value) override {
        decoder_.write(phys, value);
        cycle();
    }

    BusDevice* route(std::uint64_t phys, std::uint64_t size, std::uint64_t* offset) override {
        const Slot* s = find(phys);
        if (s != nullptr && size <= s->size - (phys - s->base)) {
            *offset = phys - s->base;
            return s->device;
        }
        *offset = phys;
        return &decoder_;
    }

private:
    // Each cycle decoded on its own, on physical addresses.
    class Decoder final : public BusDevice {
    public:
        explicit Decoder(PhysicalBus& bus) : bus_(bus) {}
        std::uint8_t read(std::uint64_t phys) override {
            const Slot* s = bus_.find(phys);
            if (s == nullptr)
                bus_error(phys, "read");
            return s->device->read(phys - s->base);
        }
        void write(std::uint64_t phys, std::uint8_t value) override {
            const Slot* s = bus_.find(phys);
            if (s == nullptr)
                bus_error(phys, "write");
            s->device->write(phys - s->base, value);
        }

    private:
        PhysicalBus& bus_;
    };

    // No device answers the cycle: the access times out on the bus and the
    // process that made it dies of a bus error, as on the server.
    [[noreturn]] static void bus_error(std::uint64_t phys, const char* what) {
        std::fprintf(stderr, "kelvane-sim: bus error: %s at physical address %#llx, which no device answers\n", what,
                     static_cast<unsigned long long>(phys));
        std::signal(SIGBUS, SIG_DFL);
        std::raise(SIGBUS);
        std::abort();
    }

    struct Slot {
        std::uint64_t base;
        std::uint64_t size;
        BusDevice* device;
    };

    // Every cycle takes the chips' read access time, in both timing modes: a
    // loop that polls a chip that is not busy (a write-protected board's)
    // still sees time pass and reaches its time limit.
    static void cycle() { clock().advance(am29f040::BUS_CYCLE_NS); }

    const Slot* find(std::uint64_t phys) {
        // A board update hits one chip millions of times in a row.
        if (last_ != nullptr && phys - last_->base < last_->size)
            return last_;
        for (const Slot& s : slots_)
            if (phys - s.base < s.size && phys >= s.base)
                return last_ = &s;
        return nullptr;
    }

    std::vector<Slot> slots_;
    const Slot* last_ = nullptr;
    Decoder decoder_{*this};
};

std::vector<std::unique_ptr<BoardProm>>& board_proms() {
    static std::vector<std::unique_ptr<BoardProm>> p;
    return p;
}

} // namespace

Bus& bus() {
    static PhysicalBus b;
    return b;
}

// Puts every PROM's chip at its node's register set 0. A PROM node without
// register sets has no chip on the bus (its driver cannot attach either).
void attach_proms(Machine& m) {
    for (const Prom& prom : m.proms) {
        if (prom.node == nullptr || prom.node->regs.empty())
            continue;
        board_proms().push_back(std::make_unique<BoardProm>(prom, m.timing));
        bus().attach(prom.node->regs[0].phys, am29f040::CHIP_SIZE, board_proms().back().get());
    }
}

void detach_proms() {
    bus().clear();
    board_proms().clear();
}

} // namespace sim
