// The kernel statistics the machine part of the program's host interface
// reads: the board controllers' "unix:N:zdv" with their "bsr" named value,
// among statistics of other modules and names as a real chain holds them, so
// that a read that names a part wrongly finds the wrong statistic or none.
#include "hardware/board_status.h"
#include "platform/host.h"
#include "sim/kernel/kernel_internal.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A handle on the statistics: the chain as it was when it was opened.
struct kvh_kstat {
    // One statistic of the chain; source is null for those of other modules and names.
    struct Stat {
        std::string module;
        int instance;
        std::string name;
        const sim::KstatInstance* source;
    };
    std::vector<Stat> chain;
};

namespace sim {

KernelStats::KernelStats(const Machine& m) : machine(m) {}

KernelStats::~KernelStats() = default;

namespace {

std::map<const kvh_kstat*, std::unique_ptr<kvh_kstat>>& handles() {
    return running_kernel().stats.handles;
}

// The named unsigned 32-bit value field of a statistic read now; none when
// the statistic has no such value.
std::optional<std::uint32_t> named_value(const kvh_kstat::Stat& s, const char* field) {
    // The controller's control register comes first, so a read that takes
    // the first value instead of "bsr" reads the wrong register.
    if (s.source == nullptr)
        return std::strcmp(field, "ticks") == 0 ? std::optional<std::uint32_t>(0) : std::nullopt;
    if (std::strcmp(field, "bcr") == 0)
        return 0x00000C03;
    if (std::strcmp(field, board_status::KSTAT_VALUE) == 0 && s.source->bsr)
        return *s.source->bsr;
    return std::nullopt;
}

} // namespace

} // namespace sim

extern "C" {

kvh_kstat* kvh_kstat_open(void) {
    const sim::Machine& m = sim::running_kernel().stats.machine;
    if (m.faults.kstat_open_fails) {
        errno = EAGAIN; // the kernel could not give the chain's snapshot
        return nullptr;
    }
    auto h = std::make_unique<kvh_kstat>();
    // Statistics of other modules and names share the chain and the
    // instance numbers, so a lookup that ignores a part finds the wrong one.
    using board_status::KSTAT_MODULE;
    h->chain.push_back({KSTAT_MODULE, 0, "system_misc", nullptr});
    h->chain.push_back({"cpu_info", 0, "cpu_info0", nullptr});
    for (const sim::KstatInstance& k : m.kstats)
        h->chain.push_back({KSTAT_MODULE, k.instance, board_status::KSTAT_NAME, &k});
    h->chain.push_back({KSTAT_MODULE, 0, std::string(board_status::KSTAT_NAME) + "_misc", nullptr});
    kvh_kstat* kc = h.get();
    sim::handles()[kc] = std::move(h);
    return kc;
}

int kvh_kstat_read_u32(kvh_kstat* kc, const char* module, int instance, const char* name, const char* field,
                       std::uint32_t* value) {
    if (sim::handles().count(kc) == 0 || module == nullptr || name == nullptr || field == nullptr) {
        errno = EINVAL;
        return -1;
    }
    for (const kvh_kstat::Stat& s : kc->chain) {
        if (s.module != module || s.instance != instance || s.name != name)
            continue;
        if (s.source && s.source->read_fails) {
            errno = EIO;
            return -1;
        }
        std::optional<std::uint32_t> v = sim::named_value(s, field);
        if (!v) {
            errno = ENOENT;
            return -1;
        }
        *value = *v;
        return 0;
    }
    errno = ENOENT;
    return -1;
}

int kvh_kstat_close(kvh_kstat* kc) {
    if (!sim::handles().erase(kc)) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

} // extern "C"
