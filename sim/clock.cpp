#include "sim/clock.h"

#include "platform/clock.h"

namespace plat {

std::uint64_t monotonic_ns() {
    return sim::clock().now();
}

} // namespace plat
