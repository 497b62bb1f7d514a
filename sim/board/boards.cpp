// The boards' PROMs of a running machine, on its bus.
#include "sim/board/boards.h"

namespace sim {

Boards::Boards(const Machine& m, Bus& bus) {
    for (const Prom& prom : m.proms) {
        if (prom.node == nullptr || prom.node->regs.empty())
            continue;
        proms_.push_back(std::make_unique<BoardProm>(prom, m.timing));
        bus.attach(prom.node->regs[0].phys, am29f040::CHIP_SIZE, proms_.back().get());
    }
}

} // namespace sim
