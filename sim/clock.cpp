#include "sim/clock.h"

#include "platform/clock.h"

namespace sim {

VirtualClock& clock() {
    static VirtualClock c;
    return c;
}

} // namespace sim

namespace plat {

std::uint64_t monotonic_ns() {
    return sim::clock().now();
}

} // namespace plat
