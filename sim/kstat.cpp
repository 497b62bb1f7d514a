// The kernel statistics library over the simulated kernel's statistics: the
// board controllers' "unix:N:zdv" with their "bsr" named value, among a few
// statistics of other modules and names as a real chain holds them.
#include "platform/kstat.h"
#include "sim/boot_steps.h"
#include "sim/machine.h"
#include "sim/runtime.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace sim {
namespace {

constexpr int CHAIN_ID = 1; // the chain never changes while the machine runs

// A handle's own copy of the chain, with storage for what kstat_read fills.
struct Handle {
    kstat_ctl_t ctl{};
    std::vector<std::unique_ptr<kstat_t>> chain;
    std::vector<const KstatInstance*> source; // per statistic; null for the others
    std::vector<std::vector<kstat_named_t>> data;
};

void set_name(char* dst, const char* src) {
    std::strncpy(dst, src, KSTAT_STRLEN - 1);
    dst[KSTAT_STRLEN - 1] = '\0';
}

kstat_named_t named(const char* name, std::uint32_t v) {
    kstat_named_t n{};
    set_name(n.name, name);
    n.data_type = KSTAT_DATA_UINT32;
    n.value.ui32 = v;
    return n;
}

void add(Handle& h, const char* module, int instance, const char* name, const KstatInstance* src) {
    auto ks = std::make_unique<kstat_t>();
    set_name(ks->ks_module, module);
    ks->ks_instance = instance;
    set_name(ks->ks_name, name);
    if (!h.chain.empty())
        h.chain.back()->ks_next = ks.get();
    h.chain.push_back(std::move(ks));
    h.source.push_back(src);
    h.data.emplace_back();
}

// Open handles; a kstat_ctl_t* is the key to its Handle.
std::map<const kstat_ctl_t*, std::unique_ptr<Handle>>& handles() {
    static std::map<const kstat_ctl_t*, std::unique_ptr<Handle>> h;
    return h;
}

Handle* handle_of(const kstat_ctl_t* kc) {
    auto it = handles().find(kc);
    return it == handles().end() ? nullptr : it->second.get();
}

// The machine whose statistics the kernel keeps: set at boot.
Machine* booted = nullptr;

std::size_t index_of(const Handle& h, const kstat_t* ks) {
    for (std::size_t i = 0; i < h.chain.size(); ++i)
        if (h.chain[i].get() == ks)
            return i;
    return h.chain.size();
}

} // namespace

void boot_kstats(Machine& m) {
    booted = &m;
}

void halt_kstats() {
    booted = nullptr;
}

} // namespace sim

kstat_ctl_t* kstat_open() {
    sim::Machine& m = sim::booted ? *sim::booted : sim::machine(); // none booted: the machine() message
    if (m.faults.kstat_open_fails) {
        errno = EAGAIN; // the kernel could not give the chain's snapshot
        return nullptr;
    }
    auto owned = std::make_unique<sim::Handle>();
    sim::Handle* h = owned.get();
    // Statistics of other modules and names share the chain and the
    // instance numbers, so a lookup that ignores a part finds the wrong one.
    sim::add(*h, "unix", 0, "system_misc", nullptr);
    sim::add(*h, "cpu_info", 0, "cpu_info0", nullptr);
    for (const sim::KstatInstance& k : m.kstats)
        sim::add(*h, "unix", k.instance, "zdv", &k);
    sim::add(*h, "unix", 0, "zdv_misc", nullptr);
    h->ctl.kc_chain_id = sim::CHAIN_ID;
    h->ctl.kc_chain = h->chain.front().get();
    sim::handles()[&h->ctl] = std::move(owned);
    return &h->ctl;
}

kstat_t* kstat_lookup(kstat_ctl_t* kc, const char* module, int instance, const char* name) {
    if (!kc) {
        errno = EINVAL;
        return nullptr;
    }
    for (kstat_t* ks = kc->kc_chain; ks; ks = ks->ks_next)
        if ((!module || std::strcmp(ks->ks_module, module) == 0) && (instance == -1 || ks->ks_instance == instance) &&
            (!name || std::strcmp(ks->ks_name, name) == 0))
            return ks;
    errno = ENOENT;
    return nullptr;
}

int kstat_read(kstat_ctl_t* kc, kstat_t* ks, void* buf) {
    sim::Handle* h = sim::handle_of(kc);
    std::size_t i = h && ks ? sim::index_of(*h, ks) : 0;
    if (!h || !ks || i == h->chain.size()) {
        errno = EINVAL;
        return -1;
    }
    const sim::KstatInstance* src = h->source[i];
    if (src && src->read_fails) {
        errno = EIO;
        return -1;
    }
    std::vector<kstat_named_t>& d = h->data[i];
    d.clear();
    if (src) {
        // The controller's control register comes first, so a lookup that
        // takes the first value instead of "bsr" reads the wrong register.
        d.push_back(sim::named("bcr", 0x00000C03));
        if (src->bsr)
            d.push_back(sim::named("bsr", *src->bsr));
    } else {
        d.push_back(sim::named("ticks", 0));
    }
    ks->ks_data = d.data();
    ks->ks_ndata = static_cast<unsigned>(d.size());
    if (buf)
        std::memcpy(buf, d.data(), d.size() * sizeof(kstat_named_t));
    return kc->kc_chain_id;
}

void* kstat_data_lookup(kstat_t* ks, const char* name) {
    if (!ks || !ks->ks_data || !name) {
        errno = ENOENT;
        return nullptr;
    }
    auto* d = static_cast<kstat_named_t*>(ks->ks_data);
    for (unsigned i = 0; i < ks->ks_ndata; ++i)
        if (std::strncmp(d[i].name, name, KSTAT_STRLEN) == 0)
            return &d[i];
    errno = ENOENT;
    return nullptr;
}

int kstat_close(kstat_ctl_t* kc) {
    if (!sim::handles().erase(kc)) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}
