// The machine's physical bus and the boards' PROMs on it.
#include "sim/bus.h"

#include "platform/am29f040.h"
#include "sim/chip.h"
#include "sim/clock.h"
#include "sim/runtime.h"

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
    }

    void clear() override {
        slots_.clear();
        last_ = nullptr;
    }

    std::uint8_t read(std::uint64_t phys) override {
        const Slot* s = find(phys);
        if (s == nullptr)
            bus_error(phys, "read");
        std::uint8_t v = s->device->read(phys - s->base);
        cycle();
        return v;
    }

    void write(std::uint64_t phys, std::uint8_t value) override {
        const Slot* s = find(phys);
        if (s == nullptr)
            bus_error(phys, "write");
        s->device->write(phys - s->base, value);
        cycle();
    }

private:
    // No device answers the cycle: the access times out on the bus and the
    // process that made it dies of a bus error, as on the server.
    [[noreturn]] static void bus_error(std::uint64_t phys, const char* what) {
        std::fprintf(stderr, "kelvane-sim: bus error: %s at physical address %#llx, which no device answers\n",
                     what, static_cast<unsigned long long>(phys));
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
};

// A board's PROM as the bus reaches it: behind the board's write enable.
// With the enable off no write cycle reaches the chip, which goes on
// returning its stored bytes. The enable is read at every cycle; the
// machine's PROM list stays as booted until halt, so the reference holds.
class BoardProm final : public BusDevice {
public:
    BoardProm(const Prom& prom, Timing timing)
        : prom_(prom), chip_(prom.storage, prom.chip, timing), fast_(timing == Timing::fast) {}

    std::uint8_t read(std::uint64_t offset) override {
        std::uint8_t v = chip_.read(offset);
        if (fast_)
            pace_poll(offset);
        return v;
    }

    void write(std::uint64_t offset, std::uint8_t value) override {
        poll_step_ = 0;
        if (prom_.write_enabled)
            chip_.write(offset, value);
    }

private:
    // Fast timing: reads of one address with no write between them are a
    // polling loop, and each such read stands for twice the time of the one
    // before (from one bus cycle up to POLL_STEP_MAX_NS). A loop that polls a
    // chip which never answers (a write-protected board's) then runs even an
    // erase's 16 s limit out in a few hundred reads instead of a hundred
    // million; a loop over changing addresses (a verification) pays one bus
    // cycle a byte, as ever.
    static constexpr std::uint64_t POLL_STEP_MAX_NS = 50'000'000;
    void pace_poll(std::uint64_t offset) {
        if (poll_step_ != 0 && offset == poll_offset_) {
            clock().advance(poll_step_);
            poll_step_ = poll_step_ * 2 < POLL_STEP_MAX_NS ? poll_step_ * 2 : POLL_STEP_MAX_NS;
        } else {
            poll_step_ = am29f040::BUS_CYCLE_NS;
        }
        poll_offset_ = offset;
    }

    const Prom& prom_;
    Chip chip_;
    bool fast_;
    std::uint64_t poll_offset_ = 0;
    std::uint64_t poll_step_ = 0;
};

std::vector<std::unique_ptr<BoardProm>>& board_proms() {
    static std::vector<std::unique_ptr<BoardProm>> p;
    return p;
}

// Puts every PROM's chip at its node's register set 0. A PROM node without
// register sets has no chip on the bus (its driver cannot attach either).
void boot_proms(Machine& m) {
    for (const Prom& prom : m.proms) {
        if (prom.node == nullptr || prom.node->regs.empty())
            continue;
        board_proms().push_back(std::make_unique<BoardProm>(prom, m.timing));
        bus().attach(prom.node->regs[0].phys, am29f040::CHIP_SIZE, board_proms().back().get());
    }
}

void halt_proms() {
    bus().clear();
    board_proms().clear();
}

struct PromsOnBus {
    PromsOnBus() { add_boot_step(BOOT_BUS, boot_proms, halt_proms); }
} proms_on_bus;

} // namespace

Bus& bus() {
    static PhysicalBus b;
    return b;
}

} // namespace sim
