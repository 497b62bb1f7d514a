// What crosses between the update program and the quarlet driver besides the
// device files "/dev/quarlet:%x" (hardware/board_device.h): the one ioctl, on
// an OpromBuffer.
#pragma once

#include "platform/openprom.h"

// Default value of an NVRAM configuration variable: 'F' in bits 15..8, 1.
inline constexpr int PROMGETDEFAULT = ('F' << 8) | 1;
static_assert(PROMGETDEFAULT == 0x4601);

// Bits 31..28 of a mapping offset select the register set, 27..0 the byte.
inline constexpr int QUARLET_REGSET_SHIFT = 28;
inline constexpr uint32_t QUARLET_OFFSET_MASK = 0x0FFFFFFF;
