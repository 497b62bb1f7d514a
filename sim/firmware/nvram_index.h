// The firmware's NVRAM configuration variables found by name in one step,
// as a firmware keeps them in a table: so that a request about the last
// variable costs what one about the first does, and a report that walks all
// of them grows with their number, not with its square.
#pragma once

#include "sim/description/machine.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sim {

// The position of no variable.
inline constexpr std::size_t NO_VARIABLE = static_cast<std::size_t>(-1);

// The index of one machine's variables: each name, as given and in lower
// case, to the position of the first variable of that name in m.nvram.
struct NvramIndex {
    const NvramVariable* indexed = nullptr; // the storage of m.nvram it was made for
    std::size_t count = 0;                  // and its number of variables
    std::unordered_map<std::string, std::size_t> by_name;
    std::unordered_map<std::string, std::size_t> by_lower_name;
};

// The position in m.nvram of the variable called name, exactly; NO_VARIABLE
// when there is none.
std::size_t nvram_position(const Machine& m, std::string_view name);

// The position in m.nvram of the first variable whose name is name in any
// case (the firmware's own lookups: its Forth and its config-default
// service); NO_VARIABLE when there is none.
std::size_t nvram_position_any_case(const Machine& m, std::string_view name);

} // namespace sim
