// A board's flash PROM as the host reaches it: one window over the whole
// chip, which the driver maps page by page and the program maps twice. The
// size every layer that maps, copies or stores a board's PROM uses.
#pragma once

#include "hardware/am29f040.h"

#include <stdint.h>

inline constexpr uint32_t PROM_WINDOW_SIZE = am29f040::CHIP_SIZE;
