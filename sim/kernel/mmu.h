// The simulated MMU behind kvh_flash_read8/kvh_flash_write8. A window is a range
// of real, reserved (inaccessible) host addresses whose byte accesses are
// routed to a target: a board mapping made by the kernel's mmap, or, in unit
// tests, a chip directly. Accesses outside every window are plain memory.
//
// A board mapping is a TranslatedWindow: each of its pages is translated
// once, on its first touch, into the bus device behind the page's frame, and
// every later access to the page is one step to that device: no lookup of
// the bus, no second translation.
#pragma once

#include "hardware/am29f040.h"
#include "sim/board/bus.h"
#include "sim/board/clock.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// The host-side page the MMU caches translations by: the size of the
// kernel's pages.
inline constexpr int MMU_PAGE_SHIFT = 13;
inline constexpr std::size_t MMU_PAGE_SIZE = std::size_t{1} << MMU_PAGE_SHIFT;

// What a window's byte accesses reach; offsets count from the window's base.
class WindowTarget {
public:
    virtual ~WindowTarget() = default;
    virtual std::uint8_t read(std::size_t offset) = 0;
    virtual void write(std::size_t offset, std::uint8_t value) = 0;
};

// A window over the physical bus whose pages are translated on first touch.
// The subclass (the kernel's segment) says where a page's frame is; every
// access is then one bus cycle on the device behind it.
class TranslatedWindow : public WindowTarget {
public:
    // A window of pages pages of 2^page_shift bytes; writable says whether
    // the mapping admits stores (a store through a read-only one is SIGSEGV).
    // Its frames are on the bus, or, given device, that device's offsets.
    TranslatedWindow(std::size_t pages, int page_shift, bool writable, BusDevice* device = nullptr);

    // A read cycle at offset: the device's byte, one bus cycle of time.
    std::uint8_t read(std::size_t offset) final {
        const Step& s = step(offset);
        std::uint8_t v = s.device->read(s.base + (offset & page_mask_));
        clock().advance(am29f040::BUS_CYCLE_NS);
        return v;
    }
    // A write cycle at offset, one bus cycle of time.
    void write(std::size_t offset, std::uint8_t value) final {
        if (!writable_) [[unlikely]]
            write_fault(offset);
        const Step& s = step(offset);
        s.device->write(s.base + (offset & page_mask_), value);
        clock().advance(am29f040::BUS_CYCLE_NS);
    }

    // The device behind the page holding offset, translating and routing
    // the page first where it is not yet; *page_base is the device offset
    // of the page's first byte.
    BusDevice* page_route(std::size_t offset, std::uint64_t* page_base) {
        const Step& s = step(offset);
        *page_base = s.base;
        return s.device;
    }
    int page_shift() const { return page_shift_; }
    bool writable() const { return writable_; }

protected:
    // The physical address of the window's page number page. Called once
    // per page, on its first touch; ends the process (SIGBUS) where the page
    // has no frame.
    virtual std::uint64_t frame_address(std::size_t page) = 0;

private:
    // Where one page leads: its frame, asked of the driver once, and the
    // device behind that frame with the device offset of the page's first
    // byte, routed on the bus; device null until routed.
    struct Step {
        BusDevice* device = nullptr;
        std::uint64_t base = 0;
        std::uint64_t phys = 0;
        bool framed = false;
    };

    const Step& step(std::size_t offset) {
        if (epoch_ != bus_epoch) [[unlikely]]
            forget_routes();
        Step& s = steps_[offset >> page_shift_];
        if (s.device == nullptr) [[unlikely]]
            translate(s, offset >> page_shift_);
        return s;
    }
    void translate(Step& s, std::size_t page);
    // The bus changed: route every page again, from the frames it has.
    void forget_routes();
    [[noreturn]] static void write_fault(std::size_t offset);

    std::vector<Step> steps_;
    BusDevice* device_;
    std::uint64_t epoch_ = bus_epoch;
    int page_shift_;
    std::size_t page_mask_;
    bool writable_;
};

// Reserves len bytes of host address space that no plain access may touch,
// so a window's addresses are real and unique; null when the host refuses.
// The range starts on a boundary of MMU_PAGE_SIZE.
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
