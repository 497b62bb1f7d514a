// The boards of a running machine: each PROM's chip, behind its board's
// write enable, on the bus at its node's register set 0.
#pragma once

#include "sim/board/board_prom.h"
#include "sim/board/bus.h"
#include "sim/description/machine.h"

#include <memory>
#include <vector>

namespace sim {

class Boards {
public:
    // Puts every PROM of m on bus. A PROM node without register sets has no
    // chip on the bus (its driver cannot attach either).
    Boards(const Machine& m, Bus& bus);
    Boards(const Boards&) = delete;
    Boards& operator=(const Boards&) = delete;

private:
    std::vector<std::unique_ptr<BoardProm>> proms_;
};

} // namespace sim
