// A test double of the simulated physical bus, for building these tests
// before the simulator's own bus (sim/bus.cpp) exists. It is weak: where the
// real one is linked in, the real one serves.
#include "sim/bus.h"

#include <vector>

namespace sim {
namespace {

class TestDoubleBus : public Bus {
public:
    void attach(std::uint64_t base, std::uint64_t size, BusDevice* device) override {
        slots_.push_back(Slot{base, size, device});
    }
    void clear() override { slots_.clear(); }
    std::uint8_t read(std::uint64_t phys) override {
        for (Slot& s : slots_)
            if (phys >= s.base && phys - s.base < s.size)
                return s.device->read(phys - s.base);
        return 0xFF;
    }
    void write(std::uint64_t phys, std::uint8_t value) override {
        for (Slot& s : slots_)
            if (phys >= s.base && phys - s.base < s.size)
                return s.device->write(phys - s.base, value);
    }

private:
    struct Slot {
        std::uint64_t base, size;
        BusDevice* device;
    };
    std::vector<Slot> slots_;
};

} // namespace

__attribute__((weak)) Bus& bus() {
    static TestDoubleBus b;
    return b;
}

} // namespace sim
