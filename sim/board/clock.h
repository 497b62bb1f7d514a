// The simulated server's virtual clock. Bus cycles, chip operations and
// sleep advance it; kvh_monotonic_ns reads it. Nothing in the simulator
// looks at the host's own clock, so every run is deterministic.
#pragma once

#include "hardware/am29f040.h"
#include "platform/sim_flash.h"

#include <cstdint>

namespace sim {

class VirtualClock {
public:
    std::uint64_t now() const { return kvh_sim_clock_ns; }
    // Charges ns of time besides the bus cycles.
    void advance(std::uint64_t ns) { kvh_sim_clock_ns += ns; }
    // A bus cycle's time: the chips' read access time, in both timing modes
    // (a loop that polls a chip which is not busy, a write-protected
    // board's, still sees time pass and reaches its time limit). The
    // accessors' reads from memory charge the same (platform/sim_flash.h).
    static constexpr std::uint64_t CYCLE_NS = am29f040::BUS_CYCLE_NS;
    // One bus cycle made.
    void cycle() { kvh_sim_clock_ns += CYCLE_NS; }
    // Back to time 0: a machine's boot.
    void restart() { kvh_sim_clock_ns = 0; }
};
static_assert(VirtualClock::CYCLE_NS == KVH_SIM_BUS_CYCLE_NS, "the accessors charge a bus cycle as the clock does");

// The process's one virtual clock, restarted at every boot. Its time is a
// variable with C linkage (sim/clock.cpp), constant-initialised, so it is
// there before any static initialiser runs, and the accessors' inline reads
// from memory charge their cycles to it; inline, because every chip status
// read looks at it.
constinit inline VirtualClock the_clock;
inline VirtualClock& clock() {
    return the_clock;
}

} // namespace sim
