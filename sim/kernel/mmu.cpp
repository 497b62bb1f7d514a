#include "sim/kernel/mmu.h"

#include "platform/host.h"
#include "sim/board/board_prom.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/mmu_tables.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" {
// Empty until a board mapping's page is first touched; constant-initialised,
// so that an access before any static initialiser has run finds it empty.
constinit kvh_sim_tlb_buffers kvh_sim_tlb = {};
} // extern "C"

namespace sim {

// Where the buffers' layout (platform/sim_flash.h) meets the MMU's: the
// same pages, a slot for every page of a board's two windows.
static_assert(KVH_SIM_PAGE_SHIFT == MMU_PAGE_SHIFT, "the inline accessors' pages are the MMU's");
static_assert(KVH_SIM_TLB_ENTRIES * MMU_PAGE_SIZE >= 2 * am29f040::CHIP_SIZE, "both windows of a board at hand");
static_assert(sizeof(kvh_sim_tlb_entry) == 4 * sizeof(void*) && sizeof(std::uintptr_t) == sizeof(void*),
              "a slot of four words: a shift and a mask find it");

void flush_tlb() {
    for (kvh_sim_tlb_entry& e : kvh_sim_tlb.read)
        e = kvh_sim_tlb_entry{};
    for (kvh_sim_tlb_entry& e : kvh_sim_tlb.write)
        e = kvh_sim_tlb_entry{};
}

TranslatedWindow::TranslatedWindow(std::size_t pages, int page_shift, bool writable, BusDevice* device)
    : steps_(pages), device_(device), page_shift_(page_shift), page_mask_((std::size_t{1} << page_shift) - 1),
      writable_(writable) {}

namespace {
// The running machine's tables; a machine must run.
MmuTables& tables();
} // namespace

void TranslatedWindow::translate(Step& s, std::size_t page) {
    if (!s.framed) {
        s.phys = frame_address(page);
        s.framed = true;
    }
    if (device_ != nullptr) {
        s.device = device_;
        s.base = s.phys;
    } else {
        s.device = tables().bus().route(s.phys, std::uint64_t{1} << page_shift_, &s.base);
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

MmuTables& tables() {
    MmuTables* t = MmuTables::running();
    if (t == nullptr) [[unlikely]]
        no_machine_running();
    return *t;
}

void forget_recent() {
    MmuTables& t = tables();
    t.recent[0] = t.recent[1] = Window{};
    t.older = 0;
}

// The window holding addr; null when none holds it. An empty entry (no
// target, length 0) holds no address.
inline const Window* lookup(MmuTables& t, const unsigned char* addr) {
    if (t.recent[0].holds(addr))
        return &t.recent[0];
    if (t.recent[1].holds(addr))
        return &t.recent[1];
    for (const Window& w : t.windows)
        if (w.holds(addr)) {
            Window* slot = &t.recent[t.older];
            *slot = w;
            t.older ^= 1;
            return slot;
        }
    return nullptr;
}

} // namespace

// Puts the translation of addr's host page, inside translated window w,
// into buffer. Only where a host page lies inside one page of the window.
void fill_tlb(kvh_sim_tlb_entry* buffer, const Window& w, const unsigned char* addr) {
    if (reinterpret_cast<std::uintptr_t>(w.base) % MMU_PAGE_SIZE != 0 || w.translated->page_shift() < MMU_PAGE_SHIFT)
        return;
    std::size_t offset = static_cast<std::size_t>(addr - w.base);
    std::size_t page_mask = (std::size_t{1} << w.translated->page_shift()) - 1;
    std::uint64_t page_base = 0;
    BusDevice* device = w.translated->page_route(offset, &page_base);
    std::uintptr_t a = reinterpret_cast<std::uintptr_t>(addr);
    std::uintptr_t first = a - a % MMU_PAGE_SIZE;
    // the device offset of the host page's first byte
    auto device_offset = static_cast<std::uintptr_t>(page_base + ((offset - a % MMU_PAGE_SIZE) & page_mask));
    kvh_sim_tlb_entry& e = *kvh_sim_tlb_slot(buffer, a);
    e.device = device;
    if (auto* prom = dynamic_cast<BoardProm*>(device)) {
        e.base = first;
        e.fast = prom->fast_reads();
        e.offset = device_offset;
    } else {
        // a page below: the board's test fails, the second one finds it
        e.base = first - MMU_PAGE_SIZE;
        e.fast = nullptr;
        e.offset = device_offset - MMU_PAGE_SIZE;
    }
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
    for (Window& w : tables().windows)
        if (w.base == base) {
            w = nw;
            return;
        }
    tables().windows.push_back(nw);
}

bool unmap_window(unsigned char* base) {
    forget_recent();
    flush_tlb();
    auto& w = tables().windows;
    for (auto it = w.begin(); it != w.end(); ++it)
        if (it->base == base) {
            w.erase(it);
            return true;
        }
    return false;
}

WindowTarget* find_window(const unsigned char* addr, std::size_t* offset) {
    const Window* w = lookup(tables(), addr);
    if (w == nullptr)
        return nullptr;
    *offset = static_cast<std::size_t>(addr - w->base);
    return w->target;
}

} // namespace sim

namespace sim {
namespace {

// The board's PROM behind a slot of the buffers that holds a board's page.
[[gnu::always_inline]] inline BoardProm* prom_of(const kvh_sim_tlb_entry* e) {
    return static_cast<BoardProm*>(static_cast<BusDevice*>(e->device));
}

} // namespace
} // namespace sim

extern "C" {

// A board mapping's page, once in the buffer, is one step: the board's
// write gate and poll pacing and the chip's state machine, all inline, and
// the bus cycle's time. Inline in the program's loops where the update
// executables are linked with LTO (platform/sim_flash.h); external
// functions too, for every other link, which GCC notes of always_inline.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
[[gnu::always_inline]] std::uint8_t kvh_sim_page_read(const kvh_sim_tlb_entry* e, std::uint32_t o) {
    return sim::prom_of(e)->cycle_read(o); // its bus cycle charged with the rest of its time
}

[[gnu::always_inline]] void kvh_sim_page_write(const kvh_sim_tlb_entry* e, std::uint32_t o, std::uint8_t value) {
    sim::prom_of(e)->cycle_write(o, value);
    sim::clock().cycle();
}

// Any other device's page: its cycle, through its interface.
[[gnu::always_inline]] std::uint8_t kvh_sim_device_read(const kvh_sim_tlb_entry* e, std::uintptr_t o) {
    std::uint8_t v = static_cast<sim::BusDevice*>(e->device)->read(o);
    sim::clock().cycle();
    return v;
}

[[gnu::always_inline]] void kvh_sim_device_write(const kvh_sim_tlb_entry* e, std::uintptr_t o, std::uint8_t value) {
    static_cast<sim::BusDevice*>(e->device)->write(o, value);
    sim::clock().cycle();
}

#pragma GCC diagnostic pop

// The accesses that miss the buffer: windows that are not board mappings,
// pages not yet in the buffer, plain memory. Out of line, so that the
// accessors' hit path stays short.
[[gnu::noinline]] std::uint8_t kvh_sim_read8_miss(const unsigned char* addr) {
    using namespace sim;
    if (MmuTables::running() == nullptr)
        return *addr; // no machine, no windows: plain memory
    MmuTables& t = tables();
    if (const Window* w = lookup(t, addr)) {
        std::size_t offset = static_cast<std::size_t>(addr - w->base);
        if (w->translated == nullptr)
            return w->target->read(offset);
        std::uint8_t v = w->translated->read(offset);
        fill_tlb(kvh_sim_tlb.read, *w, addr);
        return v;
    }
    return *addr;
}

[[gnu::noinline]] void kvh_sim_write8_miss(unsigned char* addr, std::uint8_t value) {
    using namespace sim;
    if (MmuTables::running() == nullptr) {
        *addr = value; // no machine, no windows: plain memory
        return;
    }
    MmuTables& t = tables();
    if (const Window* w = lookup(t, addr)) {
        std::size_t offset = static_cast<std::size_t>(addr - w->base);
        if (w->translated == nullptr) {
            w->target->write(offset, value);
            return;
        }
        w->translated->write(offset, value); // a read-only mapping's store ends here
        fill_tlb(kvh_sim_tlb.write, *w, addr);
        return;
    }
    *addr = value;
}

// The accessors as the machine part's own functions, for the shipped
// program object (the SPARC configurations) and every caller outside the
// program's library: the same step. The cycles that take one step need no
// frame of their own there (on SPARC no register window: leaf functions);
// every other goes on, as a tail call, to a function that makes the whole
// cycle.
[[gnu::noinline]] static void page_write_out_of_line(const kvh_sim_tlb_entry* e, std::uint32_t o, std::uint8_t value) {
    kvh_sim_page_write(e, o, value);
}

static inline void page_write_in_one_step(const kvh_sim_tlb_entry* e, std::uint32_t o, std::uint8_t value) {
    if (sim::prom_of(e)->write_in_one_step(o, value)) {
        sim::clock().cycle();
        return;
    }
    page_write_out_of_line(e, o, value);
}

// Under qemu, which translates the guest's code in blocks that end at a
// guest page, an accessor that straddles a page boundary makes every cycle
// two blocks (a tenth more time for a whole update, measured on SPARC 64):
// each starts on a boundary of 1 KiB, and is shorter than that.
#define KVH_SIM_ACCESSOR_ALIGN [[gnu::aligned(1024)]]

// Every read of a board's PROM is one step but for its rare slow paths,
// which the chip makes as tail calls.
static inline std::uint8_t page_read_in_one_step(const kvh_sim_tlb_entry* e, std::uint32_t o) {
    return sim::prom_of(e)->cycle_read(o);
}

// Another device's cycle, out of line: a tail call.
[[gnu::noinline]] static std::uint8_t device_read_out_of_line(const kvh_sim_tlb_entry* e, std::uintptr_t o) {
    return kvh_sim_device_read(e, o);
}

[[gnu::noinline]] static void device_write_out_of_line(const kvh_sim_tlb_entry* e, std::uintptr_t o,
                                                       std::uint8_t value) {
    kvh_sim_device_write(e, o, value);
}

KVH_SIM_ACCESSOR_ALIGN std::uint8_t kvh_flash_read8(const unsigned char* addr) {
    return kvh_sim_read8_with(addr, page_read_in_one_step, device_read_out_of_line);
}

KVH_SIM_ACCESSOR_ALIGN void kvh_flash_write8(unsigned char* addr, std::uint8_t value) {
    kvh_sim_write8_with(addr, value, page_write_in_one_step, device_write_out_of_line);
}

} // extern "C"
