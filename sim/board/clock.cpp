#include "sim/board/clock.h"

#include "platform/host.h"

extern "C" {

std::uint64_t kvh_monotonic_ns(void) {
    return sim::clock().now();
}

} // extern "C"
