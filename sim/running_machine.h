// A running machine: one object that owns its parts, in the order the
// machine comes up. Its construction is the boot, each member made after
// the ones it stands on and handed references to them; its destruction is
// the halt, the members undone in reverse. sim::boot() and sim::halt()
// (sim/runtime.h) make and end the process's one. The parts' C entry points
// reach their part through their own layer's way in (the kernel's, the
// process's, the MMU's tables' own); the bus's through running_machine().
#pragma once

#include "sim/board/boards.h"
#include "sim/board/bus.h"
#include "sim/description/machine.h"
#include "sim/firmware/client_interface.h"
#include "sim/firmware/device_tree.h"
#include "sim/firmware/forth.h"
#include "sim/firmware/nvram.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/kernel_internal.h"
#include "sim/kernel/mmu_tables.h"
#include "sim/process/process.h"

#include <memory>

namespace sim {

class RunningMachine {
public:
    // Boots the machine m describes.
    explicit RunningMachine(std::unique_ptr<Machine> m);
    // Halts it: the kernel stopped first, then the members in reverse.
    ~RunningMachine();
    RunningMachine(const RunningMachine&) = delete;
    RunningMachine& operator=(const RunningMachine&) = delete;

    // What the machine is: every part serves from it, so it goes last.
    std::unique_ptr<Machine> description;
    // The hardware first, what the firmware and the kernel find: the bus,
    // each PROM's chip on it at its node's register set 0, the MMU (told
    // of the bus's changes).
    Bus bus;
    Boards boards;
    MmuTables mmu;
    // The firmware: the device tree, NVRAM, its Forth interpreter, its
    // client interface.
    DeviceTree device_tree;
    Nvram nvram;
    Forth forth;
    ClientInterface client_interface;
    // The kernel: its statistics, console, call log, resources, register
    // mappings, user views, device files (/dev/openprom among them) and its
    // framework with an instance for each "quarlet" node; the driver is
    // loaded once every member is made and unloaded before any goes, while
    // all it calls is up.
    Kernel kernel;
    // The process's descriptors and mappings, empty at the boot. They go
    // first of the members, after the kernel has stopped: the open devices
    // and mappings dropped then find it stopped and call no driver.
    Process process;
};

// The process's place for its running machine: none until sim::boot().
// Static storage, constant-initialised, so that a part held by value (the
// MMU's tables) is at an address the link fixes. A machine still running
// when the process exits is left as it is, as a server is when its process ends.
struct MachineSlot {
    constexpr MachineSlot() : none() {}
    ~MachineSlot() {}
    union {
        char none; // no machine
        RunningMachine machine;
    };
    bool running = false;
};
extern constinit MachineSlot machine_slot;

// The running machine.
inline RunningMachine& running_machine() {
    if (!machine_slot.running) [[unlikely]]
        no_machine_running();
    return machine_slot.machine;
}

} // namespace sim
