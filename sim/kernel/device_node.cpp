// A driver's view of its device node: the node's properties, its instance
// number and register sets, the kernel virtual mappings of those registers
// and their page frames, and the announcement of the attached device.
#include "sim/kernel/kernel.h"
#include "sim/kernel/kernel_internal.h"

#include "sim/description/device_path.h"
#include "sim/kernel/mmu.h"

#include <cstring>
#include <map>

namespace sim {

KernelMappings::~KernelMappings() {
    for (auto& [kva, m] : by_address)
        release_address_range(m.base, m.bytes);
}

namespace {

KernelMappings& mappings() {
    return running_kernel().mappings;
}

// A kernel virtual mapping of length bytes at physical address phys, made
// for register set rnumber with ddi_map_regs' offset and length; null when
// the kernel has no address space for it.
ddi::caddr_t kernel_map(std::uint64_t phys, std::uint64_t length, ddi::uint_t rnumber, ddi::off_t offset,
                        ddi::off_t len) {
    std::uint64_t in_page = phys & ddi::PAGEOFFSET;
    std::size_t bytes =
        static_cast<std::size_t>((in_page + length + ddi::PAGEOFFSET) & ~std::uint64_t{ddi::PAGEOFFSET});
    unsigned char* base = reserve_address_range(bytes);
    if (base == nullptr)
        return nullptr;
    auto kva = reinterpret_cast<ddi::caddr_t>(base + in_page);
    mappings().by_address[kva] = KernelMapping{base, bytes, phys - in_page, rnumber, offset, len};
    return kva;
}

// Releases the mapping at kva made with the same arguments; false (and
// counted as a mismatch) when there is none.
bool kernel_unmap(ddi::caddr_t kva, ddi::uint_t rnumber, ddi::off_t offset, ddi::off_t len) {
    auto& maps = mappings().by_address;
    auto it = maps.find(kva);
    if (it == maps.end() || it->second.rnumber != rnumber || it->second.offset != offset || it->second.len != len) {
        ++mappings().unmap_mismatches;
        return false;
    }
    release_address_range(it->second.base, it->second.bytes);
    maps.erase(it);
    return true;
}

} // namespace

std::size_t kernel_mappings_live() {
    return mappings().by_address.size();
}

int kernel_unmap_mismatches() {
    return mappings().unmap_mismatches;
}

namespace {

// Writes dip's device path into path, MAXPATHLEN bytes, cut there; returns path.
char* path_of(ddi::dev_info* dip, char* path) {
    std::string p = device_path(dip->node);
    std::size_t n = p.size() < ddi::MAXPATHLEN - 1 ? p.size() : ddi::MAXPATHLEN - 1;
    std::memcpy(path, p.data(), n);
    path[n] = '\0';
    return path;
}

} // namespace

} // namespace sim

namespace ddi {

int ddi_prop_op(dev_t, dev_info_t* dip, ddi_prop_op_t prop_op, int mod_flags, char* name, caddr_t valuep,
                int* lengthp) {
    sim::record_call("ddi_prop_op");
    constexpr int DDI_PROP_NOT_FOUND = 1;
    constexpr int DDI_PROP_BUF_TOO_SMALL = 2;
    for (const sim::Node* n = dip->node; n != nullptr; n = (mod_flags & DDI_PROP_DONTPASS) ? nullptr : n->parent) {
        const sim::Property* p = n->find(name);
        if (p == nullptr)
            continue;
        int len = static_cast<int>(p->value.size());
        if (prop_op == PROP_LEN_AND_VAL_BUF) {
            if (*lengthp < len) {
                *lengthp = len;
                return DDI_PROP_BUF_TOO_SMALL;
            }
            std::memcpy(valuep, p->value.data(), p->value.size());
        } else if (prop_op == PROP_LEN_AND_VAL_ALLOC) {
            auto* copy = static_cast<char*>(kmem_zalloc(p->value.size() + 1, KM_SLEEP));
            if (copy == nullptr)
                return DDI_PROP_NOT_FOUND;
            std::memcpy(copy, p->value.data(), p->value.size());
            *reinterpret_cast<caddr_t*>(valuep) = copy;
        }
        *lengthp = len;
        return DDI_SUCCESS;
    }
    return DDI_PROP_NOT_FOUND;
}

int ddi_get_instance(dev_info_t* dip) {
    sim::record_call("ddi_get_instance");
    return dip->instance;
}

int ddi_getprop(dev_t, dev_info_t* dip, int flags, const char* name, int defvalue) {
    sim::record_call("ddi_getprop");
    for (const sim::Node* n = dip->node; n != nullptr; n = (flags & DDI_PROP_DONTPASS) ? nullptr : n->parent) {
        const sim::Property* p = n->find(name);
        if (p == nullptr)
            continue;
        std::optional<std::uint32_t> v = p->integer();
        return v ? static_cast<int>(*v) : defvalue;
    }
    return defvalue;
}

void ddi_report_dev(dev_info_t* dip) {
    sim::record_call("ddi_report_dev");
    // Announced in the system log only, as the host does, by the device's
    // path with its unit addresses: every board's is its own.
    char path[MAXPATHLEN];
    cmn_err(CE_CONT, "!quarlet%d is %s\n", dip->instance, sim::path_of(dip, path));
}

char* ddi_pathname(dev_info_t* dip, char* path) {
    sim::record_call("ddi_pathname");
    return sim::path_of(dip, path);
}

int ddi_dev_nregs(dev_info_t* dip, int* resultp) {
    sim::record_call("ddi_dev_nregs");
    if (dip->node->regs.empty())
        return DDI_FAILURE;
    *resultp = static_cast<int>(dip->node->regs.size());
    return DDI_SUCCESS;
}

int ddi_dev_regsize(dev_info_t* dip, uint_t rnumber, off_t* resultp) {
    sim::record_call("ddi_dev_regsize");
    if (rnumber >= dip->node->regs.size() || dip->node->regs[rnumber].size_unknown)
        return DDI_FAILURE;
    *resultp = static_cast<off_t>(dip->node->regs[rnumber].size);
    return DDI_SUCCESS;
}

int ddi_map_regs(dev_info_t* dip, uint_t rnumber, caddr_t* kaddrp, off_t offset, off_t len) {
    sim::record_call("ddi_map_regs");
    if (rnumber >= dip->node->regs.size())
        return DDI_FAILURE;
    const sim::RegSet& r = dip->node->regs[rnumber];
    if (r.unmappable || offset < 0 || len < 0)
        return DDI_FAILURE;
    std::uint64_t length = len == 0 ? r.size - static_cast<std::uint64_t>(offset) : static_cast<std::uint64_t>(len);
    if (static_cast<std::uint64_t>(offset) + length > r.size || length == 0)
        return DDI_FAILURE;
    caddr_t kva = sim::kernel_map(r.phys + static_cast<std::uint64_t>(offset), length, rnumber, offset, len);
    if (kva == nullptr)
        return DDI_FAILURE;
    *kaddrp = kva;
    return DDI_SUCCESS;
}

void ddi_unmap_regs(dev_info_t*, uint_t rnumber, caddr_t* kaddrp, off_t offset, off_t len) {
    sim::record_call("ddi_unmap_regs");
    if (sim::kernel_unmap(*kaddrp, rnumber, offset, len))
        *kaddrp = nullptr;
}

pfn_t hat_getkpfnum(caddr_t addr) {
    sim::record_call("hat_getkpfnum");
    if (sim::running_kernel().machine.kernel_faults.kpfnum_invalid)
        return PFN_INVALID;
    for (auto& [kva, m] : sim::mappings().by_address) {
        auto* p = reinterpret_cast<unsigned char*>(addr);
        if (p >= m.base && p < m.base + m.bytes)
            return static_cast<pfn_t>((m.phys_page >> PAGESHIFT) + static_cast<std::uint64_t>(p - m.base) / PAGESIZE);
    }
    return PFN_INVALID;
}

} // namespace ddi
