#include "sim/mmu.h"

#include "platform/flash_access.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace sim {

TranslatedWindow::TranslatedWindow(std::size_t pages, int page_shift, bool writable)
    : steps_(pages), page_shift_(page_shift), page_mask_((std::size_t{1} << page_shift) - 1), writable_(writable) {}

void TranslatedWindow::translate(Step& s, std::size_t page) {
    if (!s.framed) {
        s.phys = frame_address(page);
        s.framed = true;
    }
    s.device = bus().route(s.phys, std::uint64_t{1} << page_shift_, &s.base);
}

void TranslatedWindow::forget_routes() {
    for (Step& s : steps_)
        s.device = nullptr;
    epoch_ = bus_epoch;
}

void TranslatedWindow::write_fault(std::size_t offset) {
    std::fprintf(stderr, "kelvane-sim: write to a read-only mapping (offset %#zx): SIGSEGV\n", offset);
    std::abort();
}

namespace {

struct Window {
    const unsigned char* base;
    std::size_t len;
    WindowTarget* target;
    TranslatedWindow* translated; // target, when it is one: its steps inline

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
    Window nw{base, len, target, dynamic_cast<TranslatedWindow*>(target)};
    for (Window& w : windows())
        if (w.base == base) {
            w = nw;
            return;
        }
    windows().push_back(nw);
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

// A board mapping's access is the translated window's step, called
// directly; any other window's goes through its target.
std::uint8_t flash_read8(const unsigned char* addr) {
    if (const sim::Window* w = sim::lookup(addr)) {
        std::size_t offset = static_cast<std::size_t>(addr - w->base);
        return w->translated ? w->translated->read(offset) : w->target->read(offset);
    }
    return *addr;
}

void flash_write8(unsigned char* addr, std::uint8_t value) {
    if (const sim::Window* w = sim::lookup(addr)) {
        std::size_t offset = static_cast<std::size_t>(addr - w->base);
        if (w->translated)
            w->translated->write(offset, value);
        else
            w->target->write(offset, value);
    } else {
        *addr = value;
    }
}

} // namespace plat
