// The running machine and the one order in which a machine comes up and
// goes down.
#include "sim/runtime.h"

#include "sim/boot_steps.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace sim {
namespace {

// The running machine; null when none is.
std::unique_ptr<Machine>& running() {
    static std::unique_ptr<Machine> m;
    return m;
}

} // namespace

Machine& machine() {
    if (!running()) {
        std::fputs("kelvane-sim: no machine is running (sim::boot)\n", stderr);
        std::abort();
    }
    return *running();
}

void boot(std::unique_ptr<Machine> m) {
    halt();
    running() = std::move(m);
    Machine& booting = *running();
    attach_proms(booting);  // the hardware first: what the firmware and the kernel find
    boot_openprom(booting); // the firmware's device tree, then its client interface
    boot_firmware(booting);
    boot_kstats(booting); // the kernel's statistics, then the kernel loads its driver
    boot_kernel(booting); // the process, the caller, runs on all of it from here
}

void halt() {
    if (!running())
        return;
    // The kernel goes down first; the process's open devices and mappings,
    // dropped last, find it gone and call no driver.
    halt_kernel();
    halt_kstats();
    halt_firmware();
    halt_openprom();
    detach_proms();
    end_process();
    running().reset();
}

} // namespace sim
