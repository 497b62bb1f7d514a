// Power cuts. A machine folder keeps, beside each PROM file, a small record
// of the chip operation in progress (board-3.prom's is board-3.chip), written
// as the operation begins and cleared as it ends, through a shared mapping,
// so that it survives a process killed at any moment. The next load of the
// folder by a run finds the operation still in progress and leaves what a
// chip leaves when its power goes, once: the sectors being erased partly erased (each bit risen
// to 1 or not), the byte being programmed partly programmed (each bit to be
// cleared cleared or not), the bits chosen from the machine's power-cut seed.
// A described power cut (PowerCut) kills the process as its operation
// begins; in a machine folder it strikes once, the record keeping that it
// has. Looking at a folder (kelvane-sim show, diff, export) sees the same
// damage in a private copy and writes nothing, so that the next run meets
// exactly what was shown.
//
// Not modelled: a cut during the erase window or a command sequence (they
// change no cell), the chip's internal preprogramming before an erase.
#pragma once

#include "sim/chip.h"
#include "sim/folder_access.h"
#include "sim/machine.h"

#include <memory>
#include <string>

namespace sim {

// Power cuts one PROM may have described: the record keeps a bit for each.
inline constexpr std::size_t MAX_POWER_CUTS = 8;

// The record file of the PROM file prom_path.
std::string chip_state_path(const std::string& prom_path);

// Gives p the record at path, made at its first operation. When the record
// holds an operation in progress, p's array first gets what a power cut
// leaves of it; index (the PROM's place in the machine) and the machine's
// seed choose the bits. fresh: the PROM file was just made from the
// description, so an old record does not belong to it and is removed.
// Read-only, p's array (a private copy) gets the same damage, and the
// record is neither made, ended nor removed, nor given to p.
void keep_chip_state(const Machine& m, Prom& p, std::size_t index, const std::string& path, bool fresh,
                     FolderAccess access = FolderAccess::read_write);

// The log that keeps p's record and strikes p's power cuts; null when p has
// neither.
std::unique_ptr<OperationLog> operation_log(const Prom& p);

} // namespace sim
