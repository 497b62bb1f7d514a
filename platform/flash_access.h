// The two bus accessors for a flash window: one 8-bit read cycle and one
// 8-bit write cycle at an address inside a mapping of a board's PROM. Every
// access to a window goes through them, so none can be merged, hoisted,
// repeated or served from a cache.
#pragma once

#include <cstdint>

namespace plat {

#ifdef KELVANE_REAL_HARDWARE
// On the server a window is the chip itself: one volatile load or store.
inline std::uint8_t flash_read8(const unsigned char* addr) {
    return *static_cast<const volatile std::uint8_t*>(addr);
}
inline void flash_write8(unsigned char* addr, std::uint8_t value) {
    *static_cast<volatile std::uint8_t*>(addr) = value;
}
#else
// Reads one byte; at an address outside any flash window, plain memory.
std::uint8_t flash_read8(const unsigned char* addr);
// Writes one byte; at an address outside any flash window, plain memory.
void flash_write8(unsigned char* addr, std::uint8_t value);
#endif

} // namespace plat
