// The simulated server of this process: one machine, booted once, on which
// the platform calls act. Each part of the simulator (chips on the bus, the
// device-tree device, kernel statistics, the kernel with its driver) adds a
// boot step; booting runs them in order over the machine.
#pragma once

#include "sim/machine.h"

#include <functional>
#include <memory>

namespace sim {

// Boot-step orders.
inline constexpr int BOOT_BUS = 10;      // PROMs and chips on the physical bus
inline constexpr int BOOT_DEVICES = 20;  // /dev/openprom, kernel statistics
inline constexpr int BOOT_KERNEL = 30;   // the kernel loads and attaches the driver

// Adds a step run at every boot, in order; halt undoes it, in reverse order.
// Called from static initialisers of the simulator's parts.
void add_boot_step(int order, std::function<void(Machine&)> boot, std::function<void()> halt);

// The machine this process runs on. On first use it is loaded from the
// description named by the environment (see the machine-description docs),
// or the built-in default machine; a bad description ends the process with
// one message and status 2.
Machine& machine();

// Halts the running machine, if any, and boots this one (tests).
void boot(std::unique_ptr<Machine> m);

// Halts the running machine; the next machine() loads afresh.
void halt();

// Loads the machine the environment names (set by the description loader).
extern std::unique_ptr<Machine> (*load_from_environment)();

} // namespace sim
