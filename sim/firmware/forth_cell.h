// The Forth interpreter's cell, apart from its entry (sim/firmware/forth.h), so that
// the interpreter's internals (sim/firmware/forth_internal.h) need not include it.
#pragma once

#include <cstdint>

namespace sim {

using ForthCell = std::uint64_t;

} // namespace sim
