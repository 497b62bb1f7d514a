// The simulated server's virtual clock. Bus cycles, chip operations and
// sleep advance it; kvh_monotonic_ns reads it. Nothing in the simulator
// looks at the host's own clock, so every run is deterministic.
#pragma once

#include <cstdint>

namespace sim {

class VirtualClock {
public:
    std::uint64_t now() const { return now_ns_; }
    void advance(std::uint64_t ns) { now_ns_ += ns; }

private:
    std::uint64_t now_ns_ = 0;
};

// The process's one virtual clock. Constant-initialised, so it is there
// before any static initialiser runs; inline, because every bus cycle and
// every chip status read advances it.
constinit inline VirtualClock the_clock;
inline VirtualClock& clock() {
    return the_clock;
}

} // namespace sim
