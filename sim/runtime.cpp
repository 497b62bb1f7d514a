#include "sim/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

namespace sim {
namespace {

struct Step {
    std::function<void(Machine&)> boot;
    std::function<void()> halt;
};

std::multimap<int, Step>& steps() {
    static std::multimap<int, Step> s;
    return s;
}

std::unique_ptr<Machine>& running() {
    static std::unique_ptr<Machine> m;
    return m;
}

std::unique_ptr<Machine> no_loader() {
    std::fputs("kelvane-sim: no machine description loader is linked in\n", stderr);
    std::exit(2);
}

} // namespace

std::unique_ptr<Machine> (*load_from_environment)() = no_loader;

void add_boot_step(int order, std::function<void(Machine&)> boot_fn, std::function<void()> halt_fn) {
    steps().emplace(order, Step{std::move(boot_fn), std::move(halt_fn)});
}

Machine& machine() {
    if (!running())
        boot(load_from_environment());
    return *running();
}

void boot(std::unique_ptr<Machine> m) {
    halt();
    running() = std::move(m);
    for (auto& [order, step] : steps())
        if (step.boot)
            step.boot(*running());
}

void halt() {
    if (!running())
        return;
    for (auto it = steps().rbegin(); it != steps().rend(); ++it)
        if (it->second.halt)
            it->second.halt();
    running().reset();
}

} // namespace sim
