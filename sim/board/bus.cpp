// The physical bus: its devices by address, and its cycles.
#include "sim/board/bus.h"

#include "hardware/am29f040.h"
#include "sim/board/clock.h"
#include "sim/kernel/mmu_tables.h"

#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace sim {
namespace {

// No device answers the cycle: the access times out on the bus and the
// process that made it dies of a bus error, as on the server.
[[noreturn]] void bus_error(std::uint64_t phys, const char* what) {
    std::fprintf(stderr, "kelvane-sim: bus error: %s at physical address %#llx, which no device answers\n", what,
                 static_cast<unsigned long long>(phys));
    std::signal(SIGBUS, SIG_DFL);
    std::raise(SIGBUS);
    std::abort();
}

// Every cycle takes the chips' read access time, in both timing modes: a
// loop that polls a chip that is not busy (a write-protected board's)
// still sees time pass and reaches its time limit.
void cycle() {
    clock().advance(am29f040::BUS_CYCLE_NS);
}

// Every change of the bus makes the routes taken under it stale: the
// mappings' (by the epoch) and the accessors' translation buffers (emptied).
void bus_changed() {
    ++bus_epoch;
    flush_tlb();
}

} // namespace

Bus::~Bus() {
    bus_changed();
}

void Bus::attach(std::uint64_t base, std::uint64_t size, BusDevice* device) {
    for (const Slot& s : slots_)
        if (base < s.base + s.size && s.base < base + size)
            throw std::logic_error("two devices at one bus address");
    slots_.push_back(Slot{base, size, device});
    last_ = nullptr;
    bus_changed();
}

void Bus::clear() {
    slots_.clear();
    last_ = nullptr;
    bus_changed();
}

std::uint8_t Bus::read(std::uint64_t phys) {
    std::uint8_t v = decoder_.read(phys);
    cycle();
    return v;
}

void Bus::write(std::uint64_t phys, std::uint8_t value) {
    decoder_.write(phys, value);
    cycle();
}

BusDevice* Bus::route(std::uint64_t phys, std::uint64_t size, std::uint64_t* offset) {
    const Slot* s = find(phys);
    if (s != nullptr && size <= s->size - (phys - s->base)) {
        *offset = phys - s->base;
        return s->device;
    }
    *offset = phys;
    return &decoder_;
}

std::uint8_t Bus::Decoder::read(std::uint64_t phys) {
    const Slot* s = bus_.find(phys);
    if (s == nullptr)
        bus_error(phys, "read");
    return s->device->read(phys - s->base);
}

void Bus::Decoder::write(std::uint64_t phys, std::uint8_t value) {
    const Slot* s = bus_.find(phys);
    if (s == nullptr)
        bus_error(phys, "write");
    s->device->write(phys - s->base, value);
}

const Bus::Slot* Bus::find(std::uint64_t phys) {
    // A board update hits one chip millions of times in a row.
    if (last_ != nullptr && phys - last_->base < last_->size)
        return last_;
    for (const Slot& s : slots_)
        if (phys - s.base < s.size && phys >= s.base)
            return last_ = &s;
    return nullptr;
}

} // namespace sim
