// The virtual clock's time, and the platform's clock read.
#include "sim/board/clock.h"

#include "platform/host.h"

extern "C" {

constinit std::uint64_t kvh_sim_clock_ns = 0;

std::uint64_t kvh_monotonic_ns(void) {
    return sim::clock().now();
}

} // extern "C"
