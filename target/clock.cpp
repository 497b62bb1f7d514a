// The server's monotonic clock: gethrtime, nanoseconds since an arbitrary
// time in the past, never going backwards and not set by the date.
#include "platform/clock.h"

extern "C" long long gethrtime(void);

namespace plat {

std::uint64_t monotonic_ns() {
    return static_cast<std::uint64_t>(gethrtime());
}

} // namespace plat
