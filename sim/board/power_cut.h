// Power cuts, as the running chip meets them: the log that keeps a machine
// folder's chip record (sim/description/chip_record.h) of the operation in
// progress, and strikes the described power cuts (PowerCut), each killing
// the process as its operation begins; in a machine folder a cut strikes
// once, the record keeping that it has.
//
// Not modelled: a cut during the erase window or a command sequence (they
// change no cell), the chip's internal preprogramming before an erase.
#pragma once

#include "sim/board/chip.h"
#include "sim/description/machine.h"

#include <memory>

namespace sim {

// The log that keeps p's record and strikes p's power cuts; null when p has
// neither.
std::unique_ptr<OperationLog> operation_log(const Prom& p);

} // namespace sim
