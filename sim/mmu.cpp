#include "sim/mmu.h"

#include "platform/flash_access.h"

#include <sys/mman.h>

#include <vector>

namespace sim {
namespace {

struct Window {
    const unsigned char* base;
    std::size_t len;
    WindowTarget* target;

    bool holds(const unsigned char* addr) const { return addr >= base && addr < base + len; }
};

// The program has at most a handful of windows: a flat list, searched in turn.
std::vector<Window>& windows() {
    static std::vector<Window> w;
    return w;
}

// The two windows hit last. A board update alternates between its write
// window (command cycles) and its read window (status polls) millions of
// times, so both must stay at hand; the list is searched only on a miss,
// and a miss replaces the entry that was filled longer ago.
Window recent[2] = {};
int older = 0;

void forget_recent() {
    recent[0] = recent[1] = Window{};
    older = 0;
}

// The window holding addr; null when none holds it. An empty entry (no
// target, length 0) holds no address.
inline const Window* lookup(const unsigned char* addr) {
    if (recent[0].holds(addr))
        return &recent[0];
    if (recent[1].holds(addr))
        return &recent[1];
    for (const Window& w : windows())
        if (w.holds(addr)) {
            Window* slot = &recent[older];
            *slot = w;
            older ^= 1;
            return slot;
        }
    return nullptr;
}

} // namespace

unsigned char* reserve_address_range(std::size_t len) {
    void* p = ::mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
}

void release_address_range(unsigned char* base, std::size_t len) {
    ::munmap(base, len);
}

void map_window(unsigned char* base, std::size_t len, WindowTarget* target) {
    forget_recent();
    for (Window& w : windows())
        if (w.base == base) {
            w = Window{base, len, target};
            return;
        }
    windows().push_back(Window{base, len, target});
}

bool unmap_window(unsigned char* base) {
    forget_recent();
    auto& w = windows();
    for (auto it = w.begin(); it != w.end(); ++it)
        if (it->base == base) {
            w.erase(it);
            return true;
        }
    return false;
}

WindowTarget* find_window(const unsigned char* addr, std::size_t* offset) {
    const Window* w = lookup(addr);
    if (w == nullptr)
        return nullptr;
    *offset = static_cast<std::size_t>(addr - w->base);
    return w->target;
}

} // namespace sim

namespace plat {

std::uint8_t flash_read8(const unsigned char* addr) {
    if (const sim::Window* w = sim::lookup(addr))
        return w->target->read(static_cast<std::size_t>(addr - w->base));
    return *addr;
}

void flash_write8(unsigned char* addr, std::uint8_t value) {
    if (const sim::Window* w = sim::lookup(addr))
        w->target->write(static_cast<std::size_t>(addr - w->base), value);
    else
        *addr = value;
}

} // namespace plat
