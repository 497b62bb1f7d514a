#include "sim/mmu.h"

#include "platform/flash_access.h"

#include <sys/mman.h>

#include <map>

namespace sim {
namespace {

struct Window {
    std::size_t len;
    WindowTarget* target;
};

// Keyed by base address; the program has at most a handful of windows.
std::map<const unsigned char*, Window>& windows() {
    static std::map<const unsigned char*, Window> w;
    return w;
}

// The last window hit: a board update reads and writes one window millions
// of times in a row, so this spares the map lookup on almost every access.
const unsigned char* last_base = nullptr;
Window last_window{0, nullptr};

} // namespace

unsigned char* reserve_address_range(std::size_t len) {
    void* p = ::mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
}

void release_address_range(unsigned char* base, std::size_t len) {
    ::munmap(base, len);
}

void map_window(unsigned char* base, std::size_t len, WindowTarget* target) {
    windows()[base] = Window{len, target};
    last_base = nullptr;
}

bool unmap_window(unsigned char* base) {
    last_base = nullptr;
    return windows().erase(base) != 0;
}

WindowTarget* find_window(const unsigned char* addr, std::size_t* offset) {
    if (last_base != nullptr && addr >= last_base && addr < last_base + last_window.len) {
        *offset = static_cast<std::size_t>(addr - last_base);
        return last_window.target;
    }
    auto& w = windows();
    auto it = w.upper_bound(addr);
    if (it == w.begin())
        return nullptr;
    --it;
    if (addr >= it->first + it->second.len)
        return nullptr;
    last_base = it->first;
    last_window = it->second;
    *offset = static_cast<std::size_t>(addr - it->first);
    return it->second.target;
}

} // namespace sim

namespace plat {

std::uint8_t flash_read8(const unsigned char* addr) {
    std::size_t offset;
    if (sim::WindowTarget* t = sim::find_window(addr, &offset))
        return t->read(offset);
    return *addr;
}

void flash_write8(unsigned char* addr, std::uint8_t value) {
    std::size_t offset;
    if (sim::WindowTarget* t = sim::find_window(addr, &offset))
        t->write(offset, value);
    else
        *addr = value;
}

} // namespace plat
