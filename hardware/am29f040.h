// The Am29F040 flash chip on each board: geometry, command cycles and status
// bits. One header for both sides of the bus: the program's chip routines
// send these cycles and the simulator's chip model decodes them.
#pragma once

#include <stdint.h>

namespace am29f040 {

inline constexpr uint32_t CHIP_SIZE = 0x80000;   // 512 KiB, byte-wide
inline constexpr uint32_t SECTOR_SIZE = 0x10000; // eight uniform sectors
inline constexpr int SECTOR_COUNT = 8;

// Command cycles: offset and value as written to the chip.
inline constexpr uint32_t UNLOCK1_ADDR = 0x5555;
inline constexpr uint8_t UNLOCK1_DATA = 0xAA;
inline constexpr uint32_t UNLOCK2_ADDR = 0x2AAA;
inline constexpr uint8_t UNLOCK2_DATA = 0x55;
inline constexpr uint32_t COMMAND_ADDR = 0x5555; // third cycle of a command
inline constexpr uint8_t CMD_ERASE_SETUP = 0x80;
inline constexpr uint8_t CMD_SECTOR_ERASE = 0x30; // written at the sector
inline constexpr uint8_t CMD_CHIP_ERASE = 0x10;
inline constexpr uint8_t CMD_PROGRAM = 0xA0;
inline constexpr uint8_t CMD_AUTOSELECT = 0x90;
inline constexpr uint8_t CMD_ERASE_SUSPEND = 0xB0;
inline constexpr uint8_t CMD_ERASE_RESUME = 0x30;
inline constexpr uint32_t RESET_ADDR = 0x0000;
inline constexpr uint8_t CMD_RESET = 0xF0;

// Autoselect codes.
inline constexpr uint32_t ID_MANUFACTURER_ADDR = 0;
inline constexpr uint32_t ID_DEVICE_ADDR = 1;
inline constexpr uint32_t ID_PROTECT_ADDR = 2; // at a sector's base
inline constexpr uint8_t MANUFACTURER_AMD = 0x01;
inline constexpr uint8_t DEVICE_AM29F040 = 0xA4;

// Status bits of a read while an embedded operation runs.
inline constexpr uint8_t DQ7_DATA_POLL = 0x80;
inline constexpr uint8_t DQ6_TOGGLE = 0x40;
inline constexpr uint8_t DQ5_TIME_LIMIT = 0x20;
inline constexpr uint8_t DQ3_ERASE_TIMER = 0x08;

// Data-sheet times, nanoseconds.
inline constexpr uint64_t SECTOR_ERASE_TYP_NS = 1'000'000'000;
inline constexpr uint64_t SECTOR_ERASE_MAX_NS = 8'000'000'000;
inline constexpr uint64_t BYTE_PROGRAM_TYP_NS = 7'000;
inline constexpr uint64_t BYTE_PROGRAM_MAX_NS = 300'000;
inline constexpr uint64_t ERASE_WINDOW_NS = 50'000; // DQ3 sector-erase timer
// Status activity a command aimed only at protected sectors shows before the
// chip goes back to reading array data unchanged.
inline constexpr uint64_t PROTECTED_PROGRAM_NS = 2'000;
inline constexpr uint64_t PROTECTED_ERASE_NS = 100'000;
inline constexpr uint64_t BUS_CYCLE_NS = 120; // read access, 120 ns grade

} // namespace am29f040
