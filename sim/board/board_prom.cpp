// The boards' PROMs of a running machine, on its bus.
#include "sim/board/board_prom.h"

#include "sim/machine_parts.h"

#include <vector>

namespace sim {

struct Boards {
    std::vector<std::unique_ptr<BoardProm>> proms;
};

void PartDeleter::operator()(Boards* p) const {
    delete p;
}

// Puts every PROM's chip at its node's register set 0. A PROM node without
// register sets has no chip on the bus (its driver cannot attach either).
Part<Boards> make_boards(const Machine& m, Bus& bus) {
    Part<Boards> b(new Boards);
    for (const Prom& prom : m.proms) {
        if (prom.node == nullptr || prom.node->regs.empty())
            continue;
        b->proms.push_back(std::make_unique<BoardProm>(prom, m.timing));
        bus.attach(prom.node->regs[0].phys, am29f040::CHIP_SIZE, b->proms.back().get());
    }
    return b;
}

} // namespace sim
