// The board controller's status register, as kernel statistics publish it
// (module "unix", name "zdv", one instance per board slot, named value
// "bsr"): the PROM write enable and the board number. One header for the
// write-protect probe that reads it and the simulator that makes it.
#pragma once

#include <cstdint>

namespace board_status {

// The platform's board slots: statistics instances 0 to 15, and board
// numbers 0 to 15 in the register's four-bit field.
inline constexpr int BOARD_SLOTS = 16;

// The PROM write enable.
inline constexpr std::uint32_t WRITE_ENABLE = 0x20;

// The board number's field: its bit 0 in bit 16, its bits 1..3 in 13..15.
constexpr int board_of(std::uint32_t bsr) {
    return static_cast<int>(((bsr >> 16) & 1u) | ((bsr >> 12) & 0xEu));
}
constexpr std::uint32_t board_field(int board) {
    std::uint32_t b = static_cast<std::uint32_t>(board);
    return (b & 1u) << 16 | (b >> 1 & 7u) << 13;
}
static_assert(board_of(board_field(BOARD_SLOTS - 1)) == BOARD_SLOTS - 1);

} // namespace board_status
