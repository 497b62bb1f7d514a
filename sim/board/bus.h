// The simulated physical bus: the boards' chips sit at their register sets'
// physical addresses. A kernel mapping's page frames resolve to addresses
// here, so a wrong frame reaches the wrong chip (or nothing).
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

// Something that answers bus cycles; offsets count from where it is attached.
class BusDevice {
public:
    virtual ~BusDevice() = default;
    virtual std::uint8_t read(std::uint64_t offset) = 0;
    virtual void write(std::uint64_t offset, std::uint8_t value) = 0;
};

// Told of every change of a bus (a device attached, every device removed,
// the bus gone): routes and translations taken under it are stale. The
// running machine makes its MMU the one told.
class BusListener {
public:
    virtual void bus_changed() = 0;

protected:
    ~BusListener() = default;
};

class Bus {
public:
    Bus() = default;
    // Routes taken on it are stale once it is gone.
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    // Places device at [base, base + size).
    void attach(std::uint64_t base, std::uint64_t size, BusDevice* device);
    // Removes every device.
    void clear();
    // Makes listener the one told of changes (null: none).
    void listen(BusListener* listener) { listener_ = listener; }
    // A read cycle, counted on the clock; a bus error (SIGBUS) where no
    // device answers.
    std::uint8_t read(std::uint64_t phys);
    // A write cycle; a bus error where no device answers.
    void write(std::uint64_t phys, std::uint8_t value);
    // What answers every address of [phys, phys + size): the one device
    // that holds the whole range, with the offset of phys in it; where no
    // single device does (nothing there, or a device boundary inside), a
    // stand-in that decodes each cycle as read() and write() do. Either way
    // without the bus cycle counted, which the caller does. Good until the
    // next attach() or clear(), which change bus_epoch.
    BusDevice* route(std::uint64_t phys, std::uint64_t size, std::uint64_t* offset);

private:
    // Each cycle decoded on its own, on physical addresses.
    class Decoder final : public BusDevice {
    public:
        explicit Decoder(Bus& bus) : bus_(bus) {}
        std::uint8_t read(std::uint64_t phys) override;
        void write(std::uint64_t phys, std::uint8_t value) override;

    private:
        Bus& bus_;
    };

    struct Slot {
        std::uint64_t base;
        std::uint64_t size;
        BusDevice* device;
    };

    const Slot* find(std::uint64_t phys);
    void changed();

    std::vector<Slot> slots_;
    const Slot* last_ = nullptr;
    Decoder decoder_{*this};
    BusListener* listener_ = nullptr;
};

// Counts every bus's attach() and clear() calls: a route taken under one
// epoch is stale under the next, on this machine or the next one booted.
constinit inline std::uint64_t bus_epoch = 0;

} // namespace sim
