// The firmware's NVRAM: the machine's configuration variables, found by name
// in one step, as a firmware keeps them in a table (so that a request about
// the last variable costs what one about the first does, and a report that
// walks all of them grows with their number, not with its square), with the
// values the firmware has set since the boot.
#pragma once

#include "sim/description/machine.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sim {

// The position of no variable.
inline constexpr std::size_t NO_VARIABLE = static_cast<std::size_t>(-1);

// s in lower case, as the firmware compares names (its NVRAM lookups and its
// Forth dictionary).
std::string lower_case(std::string_view s);

// One machine's variables. The index takes each name, as given and in lower
// case, to the position of the first variable of that name in the machine's
// nvram; it is made at the first lookup, and made again when the variables
// are no longer the vector it was made for (variables added, removed or
// replaced by a test while the machine runs), which also forgets the values
// set before.
class Nvram {
public:
    explicit Nvram(const Machine& m) : m_(m) {}
    Nvram(const Nvram&) = delete;
    Nvram& operator=(const Nvram&) = delete;

    // The variables, in the firmware's order.
    const std::vector<NvramVariable>& variables() const { return m_.nvram; }

    // The position in the machine's nvram of the variable called name,
    // exactly; NO_VARIABLE when there is none.
    std::size_t position(std::string_view name);

    // The position of the first variable whose name is name in any case (the
    // firmware's own lookups: its Forth and its config-default service);
    // NO_VARIABLE when there is none.
    std::size_t position_any_case(std::string_view name);

    // The current value of the variable at position at: the one the
    // firmware set last since the boot, else the machine's.
    const std::string& current(std::size_t at);
    // Sets it, as the firmware's set action does.
    void set_current(std::size_t at, std::string value);

private:
    using Table = std::unordered_map<std::string, std::size_t>;
    // The index, made afresh when it is not the variables' as they are now;
    // whether this call made it.
    bool refresh();
    template <typename KeyOf>
    std::size_t look_up(Table Nvram::*table, const std::string& key, KeyOf key_of);

    const Machine& m_;
    bool made_ = false;
    const NvramVariable* indexed_ = nullptr; // the storage of the variables it was made for
    std::size_t count_ = 0;                  // and their number
    Table by_name_;
    Table by_lower_name_;
    std::unordered_map<std::size_t, std::string> set_; // values set, by position
};

} // namespace sim
