// The simulated MMU behind plat::flash_read8/flash_write8. A window is a range
// of real, reserved (inaccessible) host addresses whose byte accesses are
// routed to a target: a board mapping made by the kernel's mmap, or, in unit
// tests, a chip directly. Accesses outside every window are plain memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// What a window's byte accesses reach; offsets count from the window's base.
class WindowTarget {
public:
    virtual ~WindowTarget() = default;
    virtual std::uint8_t read(std::size_t offset) = 0;
    virtual void write(std::size_t offset, std::uint8_t value) = 0;
};

// Reserves len bytes of host address space that no plain access may touch,
// so a window's addresses are real and unique; null when the host refuses.
unsigned char* reserve_address_range(std::size_t len);
// Gives a reserved range back.
void release_address_range(unsigned char* base, std::size_t len);

// Routes accesses in [base, base + len) to target until unmap_window(base).
void map_window(unsigned char* base, std::size_t len, WindowTarget* target);
// Ends the window that starts at base; false when there is none.
bool unmap_window(unsigned char* base);
// The window holding addr and the offset of addr in it; null when none.
WindowTarget* find_window(const unsigned char* addr, std::size_t* offset);

} // namespace sim
