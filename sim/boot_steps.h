// Each part's step of bringing a machine up and its undoing, run only by
// sim::boot() and sim::halt() (sim/runtime.cpp), in the order written there.
#pragma once

#include "sim/machine.h"

namespace sim {

// sim/bus.cpp: every PROM's chip at its node's register set 0 on the bus.
void attach_proms(Machine& m);
void detach_proms();

// sim/openprom.cpp: the device tree and NVRAM behind /dev/openprom.
void boot_openprom(Machine& m);
void halt_openprom();

// sim/cif.cpp: the firmware's client interface and its Forth interpreter.
void boot_firmware(Machine& m);
void halt_firmware();

// sim/kstat.cpp: the board controllers' statistics in the kernel's chain.
void boot_kstats(Machine& m);
void halt_kstats();

// sim/kernel.cpp: the kernel, its services and console, the driver loaded
// and attached to every "quarlet" node.
void boot_kernel(Machine& m);
void halt_kernel();

// sim/process.cpp: the end of the process's descriptors and mappings. The
// process needs no start: it is the caller, and its tables fill from its
// first open and mmap. Made there, after the MMU's own tables, they are
// undone before those when a process exits with mappings still live.
void end_process();

} // namespace sim
