// The board controller's status register, as kernel statistics publish it
// (KSTAT_MODULE, KSTAT_NAME, one instance per board slot, named value
// KSTAT_VALUE): the PROM write enable and the board number. The one place of
// its address and its bit layout, for the write-protect probe that reads and
// decodes it and the simulator that publishes and encodes it.
#pragma once

#include <stdint.h>

namespace board_status {

// The platform's board slots: statistics instances 0 to 15, and board
// numbers 0 to 15 in the register's four-bit field.
inline constexpr int BOARD_SLOTS = 16;

// Where the register is published: the statistic "unix:<slot>:zdv" (the
// kernel's own module, the board controller's node name), its named value
// "bsr".
inline constexpr const char* KSTAT_MODULE = "unix";
inline constexpr const char* KSTAT_NAME = "zdv";
inline constexpr const char* KSTAT_VALUE = "bsr";

// The PROM write enable.
inline constexpr uint32_t WRITE_ENABLE = 0x20;

// The board number in a register value: its bit 0 in bit 16, its bits 1..3 in 13..15.
constexpr int board_of(uint32_t bsr) {
    return static_cast<int>(((bsr >> 16) & 1u) | ((bsr >> 12) & 0xEu));
}

// The board-number field of board (0 to 15), every other bit clear.
constexpr uint32_t board_field(int board) {
    uint32_t b = static_cast<uint32_t>(board);
    return (b & 1u) << 16 | (b >> 1 & 7u) << 13;
}

// Whether a register value has the PROM write enable set.
constexpr bool write_enabled(uint32_t bsr) {
    return (bsr & WRITE_ENABLE) != 0;
}

// The register value of board with the write enable as given, over the
// controller's other bits other (whose board field and write enable are ignored).
constexpr uint32_t register_value(int board, bool write_enable, uint32_t other = 0) {
    constexpr uint32_t layout = board_field(BOARD_SLOTS - 1) | WRITE_ENABLE;
    return (other & ~layout) | board_field(board) | (write_enable ? WRITE_ENABLE : 0u);
}

static_assert(board_of(board_field(BOARD_SLOTS - 1)) == BOARD_SLOTS - 1);
static_assert(board_of(register_value(5, true, 0xFFFFFFFF)) == 5 && write_enabled(register_value(5, true)));

} // namespace board_status
