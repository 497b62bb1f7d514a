// A node's device path as the firmware tree gives it: from below the root,
// each node's name and, after an '@', its unit address. The kernel's
// announcement of a device and ddi_pathname name a device so, and
// kelvane-sim show lists each board's.
#pragma once

#include "sim/description/machine.h"

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

// The board number of a board node as board enumeration takes it: its
// "board#", or its "qpt-portid" where "board#" is missing or -1; none when
// neither gives a number other than -1.
std::optional<std::uint32_t> board_number(const Node& n);

// The unit address of n: the first register set's two leading cells of its
// "reg" property (the physical address's high and low word) as "HI,LO", or
// without the property those of its first register set;
// for a node without registers its board number ("board#", or "qpt-portid"
// where that is -1, as board enumeration takes it) as "N,0"; all in
// lower-case hexadecimal; empty for a node with neither.
std::string unit_address(const Node& n);

// "/name@unit/name@unit..." of n from below the root, a node without a unit
// address by its name alone; empty for the root.
std::string device_path(const Node* n);

} // namespace sim
