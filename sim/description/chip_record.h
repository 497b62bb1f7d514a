// The chip record of a machine folder's PROM: beside each PROM file, a small
// record of the chip operation in progress (board-3.prom's is board-3.chip),
// which the running chip's log (sim/board/power_cut.h) writes as an operation
// begins and clears as it ends, through a shared mapping, so that it survives
// a process killed at any moment. The next load of the folder by a run finds
// the operation still in progress and leaves what a chip leaves when its
// power goes, once: the sectors being erased partly erased (each bit risen to
// 1 or not), the byte being programmed partly programmed (each bit to be
// cleared cleared or not), the bits chosen from the machine's power-cut seed.
// Looking at a folder (kelvane-sim show, diff, export) sees the same damage in
// a private copy and writes nothing, so that the next run meets exactly what
// was shown.
#pragma once

#include "sim/description/folder_access.h"
#include "sim/description/machine.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// Power cuts one PROM may have described: the record keeps a bit for each.
inline constexpr std::size_t MAX_POWER_CUTS = 8;

// The record's layout: explicit bytes, so that any build reads any other's.
namespace chip_record {
inline constexpr std::size_t SIZE = 16;
inline constexpr std::size_t R_MAGIC = 0; // "KVCS"
inline constexpr std::size_t R_STATE = 4; // IDLE, ERASING or PROGRAMMING
inline constexpr std::size_t R_SECTORS = 5;
inline constexpr std::size_t R_DATA = 6;
inline constexpr std::size_t R_STRUCK = 7; // bit i: power cut i has struck
inline constexpr std::size_t R_OFFSET = 8; // 4 bytes, big-endian
inline constexpr char MAGIC[4] = {'K', 'V', 'C', 'S'};
inline constexpr std::uint8_t IDLE = 0, ERASING = 1, PROGRAMMING = 2;

// The record as a file of SIZE bytes; the operation in progress, or none,
// and the power cuts that have struck.
struct Record {
    std::uint8_t bytes[SIZE] = {};
    Record();
};

// Reads the record at path; false when there is none. A file that is no
// record is refused (DescriptionError).
bool read(const std::string& path, Record& r);
// Writes r to path, whole or not at all.
void write(const std::string& path, const Record& r);
} // namespace chip_record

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

} // namespace sim
