// The simulated server of this process: one machine, brought up by boot()
// where a machine is made (the simulated process's start, sim/process_start.cpp;
// tests and benchmarks), on which the platform calls act. The running
// machine itself, its parts as members, is sim/running_machine.h.
#pragma once

#include "sim/description/machine.h"

#include <memory>

namespace sim {

class Bus;

// The running machine's bus, for a test to attach, clear or drive devices
// on; asked with none running, as machine().
Bus& bus();

// The description of the running machine, for a test to look at or to
// change while it runs (the parts serve it as it is now); asked with none
// running, the simulator's misuse: it ends the process with one message.
Machine& machine();

// Halts the running machine, if any, and brings this one up, in order: the
// PROMs' chips on the bus, the firmware's device tree, NVRAM, Forth and
// client interface, and the kernel with its statistics and its driver, for
// the process (the caller) to run on.
void boot(std::unique_ptr<Machine> m);

// Halts the running machine, if any; the platform calls have none until the
// next boot().
void halt();

// Whether a machine is running.
bool running();

} // namespace sim
