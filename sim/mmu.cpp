#include "sim/mmu.h"

#include "platform/host.h"
#include "sim/board_prom.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace sim {
namespace {
void flush_tlb();
}

TranslatedWindow::TranslatedWindow(std::size_t pages, int page_shift, bool writable, BusDevice* device)
    : steps_(pages), device_(device), page_shift_(page_shift), page_mask_((std::size_t{1} << page_shift) - 1),
      writable_(writable) {}

void TranslatedWindow::translate(Step& s, std::size_t page) {
    if (!s.framed) {
        s.phys = frame_address(page);
        s.framed = true;
    }
    if (device_ != nullptr) {
        s.device = device_;
        s.base = s.phys;
    } else {
        s.device = bus().route(s.phys, std::uint64_t{1} << page_shift_, &s.base);
    }
}

void TranslatedWindow::forget_routes() {
    for (Step& s : steps_)
        s.device = nullptr;
    epoch_ = bus_epoch;
    flush_tlb();
}

void TranslatedWindow::write_fault(std::size_t offset) {
    std::fprintf(stderr, "kelvane-sim: write to a read-only mapping (offset %#zx): SIGSEGV\n", offset);
    std::abort();
}

namespace {

// The translation lookaside buffers of the accessors: per host page of a
// board mapping, the device behind it and how a host address turns into
// that device's offset (offset = address - delta). One for reads, one for
// writes (read-only mappings never enter it, so their stores take the slow
// path to the fault). Emptied whenever a window comes or goes, a mapping
// routes its pages again, or the bus changes.
struct TlbEntry {
    std::uintptr_t page = ~std::uintptr_t{0};
    BusDevice* device = nullptr;
    BoardProm* prom = nullptr; // device, when it is a board's PROM: its cycle inline
    std::uintptr_t delta = 0;
};
constexpr std::size_t TLB_ENTRIES = 128; // both windows of a board: 2 x 64 pages
TlbEntry read_tlb[TLB_ENTRIES];
TlbEntry write_tlb[TLB_ENTRIES];
std::uint64_t tlb_epoch = 0;

void flush_tlb() {
    for (TlbEntry& e : read_tlb)
        e = TlbEntry{};
    for (TlbEntry& e : write_tlb)
        e = TlbEntry{};
    tlb_epoch = bus_epoch;
}

inline TlbEntry& tlb_slot(TlbEntry* tlb, std::uintptr_t page) {
    return tlb[page % TLB_ENTRIES];
}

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

// Puts the translation of addr's host page, inside translated window w,
// into tlb. Only where a host page lies inside one page of the window.
void fill_tlb(TlbEntry* tlb, const Window& w, const unsigned char* addr) {
    if (reinterpret_cast<std::uintptr_t>(w.base) % MMU_PAGE_SIZE != 0 || w.translated->page_shift() < MMU_PAGE_SHIFT)
        return;
    std::size_t offset = static_cast<std::size_t>(addr - w.base);
    std::size_t page_mask = (std::size_t{1} << w.translated->page_shift()) - 1;
    std::uint64_t page_base = 0;
    BusDevice* device = w.translated->page_route(offset, &page_base);
    std::uintptr_t a = reinterpret_cast<std::uintptr_t>(addr);
    TlbEntry& e = tlb_slot(tlb, a >> MMU_PAGE_SHIFT);
    e.page = a >> MMU_PAGE_SHIFT;
    e.device = device;
    e.prom = dynamic_cast<BoardProm*>(device);
    // device offset = page_base + (offset & page_mask) = a - delta
    e.delta = a - static_cast<std::uintptr_t>(page_base + (offset & page_mask));
}

unsigned char* reserve_address_range(std::size_t len) {
    // Over-reserved by a page, then trimmed to a page boundary.
    std::size_t whole = len + MMU_PAGE_SIZE;
    void* p = ::mmap(nullptr, whole, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    auto* start = static_cast<unsigned char*>(p);
    std::size_t lead = (MMU_PAGE_SIZE - reinterpret_cast<std::uintptr_t>(start) % MMU_PAGE_SIZE) % MMU_PAGE_SIZE;
    if (lead != 0)
        ::munmap(start, lead);
    if (MMU_PAGE_SIZE - lead != 0)
        ::munmap(start + lead + len, MMU_PAGE_SIZE - lead);
    return start + lead;
}

void release_address_range(unsigned char* base, std::size_t len) {
    ::munmap(base, len);
}

void map_window(unsigned char* base, std::size_t len, WindowTarget* target) {
    forget_recent();
    flush_tlb();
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
    flush_tlb();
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

namespace sim {
namespace {

// The accesses that miss the TLB: windows that are not board mappings,
// pages not yet in the TLB, plain memory. Kept out of line so that the
// accessors' hit path stays short.
[[gnu::noinline]] std::uint8_t read_slow(const unsigned char* addr) {
    if (tlb_epoch != bus_epoch)
        flush_tlb();
    if (const Window* w = lookup(addr)) {
        std::size_t offset = static_cast<std::size_t>(addr - w->base);
        if (w->translated == nullptr)
            return w->target->read(offset);
        std::uint8_t v = w->translated->read(offset);
        fill_tlb(read_tlb, *w, addr);
        return v;
    }
    return *addr;
}

[[gnu::noinline]] void write_slow(unsigned char* addr, std::uint8_t value) {
    if (tlb_epoch != bus_epoch)
        flush_tlb();
    if (const Window* w = lookup(addr)) {
        std::size_t offset = static_cast<std::size_t>(addr - w->base);
        if (w->translated == nullptr) {
            w->target->write(offset, value);
            return;
        }
        w->translated->write(offset, value); // a read-only mapping's store ends here
        fill_tlb(write_tlb, *w, addr);
        return;
    }
    *addr = value;
}

} // namespace
} // namespace sim

namespace sim {
namespace {

// A cycle of a board's PROM: the board's write gate and poll pacing and the
// chip's state machine, all inlined here, apart from the accessors so that
// a cycle that reaches any other device does not pay for their registers.
[[gnu::noinline]] std::uint8_t prom_read(BoardProm* prom, std::uint64_t offset) {
    return prom->cycle_read(offset, am29f040::BUS_CYCLE_NS);
}

[[gnu::noinline]] void prom_write(BoardProm* prom, std::uint64_t offset, std::uint8_t value) {
    prom->cycle_write(offset, value);
    clock().advance(am29f040::BUS_CYCLE_NS);
}

} // namespace
} // namespace sim

extern "C" {

// A board mapping's page, once in the TLB, is one step: the device's cycle
// and the bus cycle's time. Any other access finds its window first.
std::uint8_t kvh_flash_read8(const unsigned char* addr) {
    using namespace sim;
    std::uintptr_t a = reinterpret_cast<std::uintptr_t>(addr);
    const TlbEntry& e = tlb_slot(read_tlb, a >> MMU_PAGE_SHIFT);
    if (e.page == a >> MMU_PAGE_SHIFT && tlb_epoch == bus_epoch) [[likely]] {
        if (e.prom)
            return prom_read(e.prom, a - e.delta);
        std::uint8_t v = e.device->read(a - e.delta);
        sim::clock().advance(am29f040::BUS_CYCLE_NS);
        return v;
    }
    return read_slow(addr);
}

void kvh_flash_write8(unsigned char* addr, std::uint8_t value) {
    using namespace sim;
    std::uintptr_t a = reinterpret_cast<std::uintptr_t>(addr);
    const TlbEntry& e = tlb_slot(write_tlb, a >> MMU_PAGE_SHIFT);
    if (e.page == a >> MMU_PAGE_SHIFT && tlb_epoch == bus_epoch) [[likely]] {
        if (e.prom) {
            prom_write(e.prom, a - e.delta, value);
            return;
        }
        e.device->write(a - e.delta, value);
        sim::clock().advance(am29f040::BUS_CYCLE_NS);
        return;
    }
    write_slow(addr, value);
}

} // extern "C"
