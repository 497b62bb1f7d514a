// The simulated physical bus: the boards' chips sit at their register sets'
// physical addresses. A kernel mapping's page frames resolve to addresses
// here, so a wrong frame reaches the wrong chip (or nothing).
#pragma once

#include <cstdint>

namespace sim {

// Something that answers bus cycles; offsets count from where it is attached.
class BusDevice {
public:
    virtual ~BusDevice() = default;
    virtual std::uint8_t read(std::uint64_t offset) = 0;
    virtual void write(std::uint64_t offset, std::uint8_t value) = 0;
};

class Bus {
public:
    virtual ~Bus() = default;
    // Places device at [base, base + size).
    virtual void attach(std::uint64_t base, std::uint64_t size, BusDevice* device) = 0;
    // Removes every device.
    virtual void clear() = 0;
    // A read cycle; a bus error (SIGBUS) where no device answers.
    virtual std::uint8_t read(std::uint64_t phys) = 0;
    // A write cycle; a bus error where no device answers.
    virtual void write(std::uint64_t phys, std::uint8_t value) = 0;
    // What answers every address of [phys, phys + size): the one device
    // that holds the whole range, with the offset of phys in it; where no
    // single device does (nothing there, or a device boundary inside), a
    // stand-in that decodes each cycle as read() and write() do. Either way
    // without the bus cycle's time, which the caller adds. Good until the
    // next attach() or clear(), which change bus_epoch.
    virtual BusDevice* route(std::uint64_t phys, std::uint64_t size, std::uint64_t* offset) = 0;
};

// Counts the bus's attach() and clear() calls: a route taken under one
// epoch is stale under the next.
constinit inline std::uint64_t bus_epoch = 0;

// The machine's bus.
Bus& bus();

} // namespace sim
