// Monotonic time for bounding polling loops. On the server it is the
// high-resolution clock; in the simulator it is the virtual clock that bus
// cycles, chip operations and sleep advance.
#pragma once

#include <cstdint>

namespace plat {

// Nanoseconds since an arbitrary fixed origin; never goes backwards.
std::uint64_t monotonic_ns();

} // namespace plat
