// The failing requests a machine describes, matched and counted as the
// kernel serves /dev/openprom and the board devices.
#include "sim/kernel/kernel_internal.h"

namespace sim {

bool RequestFaults::names_argument(int request) const {
    for (const FailingRequest& f : m_.faults.failing_requests)
        if (f.request == request && !f.argument.empty())
            return true;
    return false;
}

int RequestFaults::failure(int request, const std::optional<std::string_view>& argument, int walk) {
    const std::vector<FailingRequest>& list = m_.faults.failing_requests;
    if (list != counted_) {
        counted_ = list;
        matched_.assign(list.size(), 0);
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        const FailingRequest& f = list[i];
        if (f.request != request)
            continue;
        if (!f.argument.empty() && (!argument || *argument != f.argument))
            continue;
        // Only a request on its walk's open counts; each one that does is
        // the next of its matches.
        if (f.walk != 0 && walk != f.walk)
            continue;
        ++matched_[i];
        if (f.nth == 0 || matched_[i] == f.nth)
            return f.error;
    }
    return 0;
}

} // namespace sim
