// The simulated kernel's segment mapper: ddi_segmap makes a board mapping
// whose pages resolve on first touch by asking the driver's mmap entry for
// their page frame, as the server's segment driver does, so that the frame
// the driver computes decides which chip the process reaches; and registers
// it in the process's address space, for the mmap in progress.
#include "sim/kernel/kernel_internal.h"

#include "sim/kernel/board_window_watch.h"
#include "sim/kernel/mmu.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace sim {
namespace {

// One page-translating mapping of a board device, made by ddi_segmap. This
// platform's MMU has no write-only pages: any mapping reads.
class Segment final : public TranslatedWindow {
public:
    Segment(Framework& k, ddi::dev_t dev, ddi::off_t off, std::size_t pages, ddi::uint_t prot)
        : TranslatedWindow(pages, ddi::PAGESHIFT, (prot & KERNEL_PROT_WRITE) != 0), k_(k), dev_(dev), off_(off),
          prot_(prot) {}

private:
    // The page's frame, asked of the driver on the page's first touch.
    std::uint64_t frame_address(std::size_t page) override {
        ddi::off_t off = static_cast<ddi::off_t>(off_ + static_cast<ddi::off_t>(page * ddi::PAGESIZE));
        int pfn = k_.loaded ? k_.ops->devo_cb_ops->cb_mmap(dev_, off, static_cast<int>(prot_)) : -1;
        if (pfn == -1) {
            std::fprintf(stderr, "kelvane-sim: page fault the driver cannot resolve: SIGBUS\n");
            std::abort();
        }
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(pfn)) << ddi::PAGESHIFT;
    }

    Framework& k_;
    ddi::dev_t dev_;
    ddi::off_t off_;
    ddi::uint_t prot_;
};

// A board mapping in the process; munmap ends it.
class BoardMapping : public Mapping {
public:
    BoardMapping(std::shared_ptr<OpenRef> ref, std::unique_ptr<Segment> seg, unsigned char* base, std::size_t len)
        : ref_(std::move(ref)), seg_(std::move(seg)), base_(base), len_(len) {}
    ~BoardMapping() override {
        if (BoardWindowWatcher* w = board_window_watcher())
            w->unmapping(base_);
        unmap_window(base_);
        release_address_range(base_, len_);
    }

private:
    std::shared_ptr<OpenRef> ref_; // a mapping keeps the device open
    std::unique_ptr<Segment> seg_;
    unsigned char* base_;
    std::size_t len_;
};

} // namespace
} // namespace sim

namespace ddi {

int ddi_segmap(dev_t dev, off_t off, as* asp, caddr_t* addrp, off_t len, uint_t prot, uint_t, uint_t, cred_t*) {
    sim::record_call("ddi_segmap");
    sim::Framework& k = sim::running_kernel().framework;
    if (!k.loaded || len <= 0 || asp == nullptr || !asp->mmap)
        return kerr::inval;
    std::size_t pages = (static_cast<std::size_t>(len) + PAGEOFFSET) >> PAGESHIFT;
    // Every page must map before the mapping exists.
    for (std::size_t p = 0; p < pages; ++p) {
        off_t page_off = static_cast<off_t>(off + static_cast<off_t>(p * PAGESIZE));
        if (k.ops->devo_cb_ops->cb_mmap(dev, page_off, static_cast<int>(prot)) == -1)
            return kerr::nxio;
    }
    std::size_t bytes = pages * PAGESIZE;
    unsigned char* base = sim::reserve_address_range(bytes);
    if (base == nullptr)
        return kerr::nomem;
    auto seg = std::make_unique<sim::Segment>(k, dev, off, pages, prot);
    sim::map_window(base, bytes, seg.get());
    // The mapping is the process's from here, for the length it asked for;
    // the mmap in progress ends with it.
    as::MmapInProgress request = std::move(*asp->mmap);
    asp->mmap.reset();
    ddi::minor_t minor = request.open->minor;
    asp->add(base, request.len,
             std::make_unique<sim::BoardMapping>(std::move(request.open), std::move(seg), base, bytes));
    if (sim::BoardWindowWatcher* w = sim::board_window_watcher())
        w->mapped(sim::prom_node(k, minor), base, bytes, request.writable);
    *addrp = reinterpret_cast<caddr_t>(base);
    return 0;
}

} // namespace ddi
