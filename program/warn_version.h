// The CPU firmware release below which the program turns on its NVRAM
// customisation report (warnuser): the program's policy, which the image
// builder's check of a carried CPU image applies too, so that the program
// never carries firmware it would warn about.
#pragma once

#include <stdint.h>

// 3.2.9, as section_version numbers it (0xMMmmuu).
inline constexpr uint32_t WARN_VERSION = 0x030209;
