// A running machine: one object that owns its parts, in the order the
// machine comes up. Its construction is the boot, each member made after
// the ones it stands on; its destruction is the halt, the members undone in
// reverse. sim::boot() and sim::halt() (sim/runtime.h) make and end the
// process's one; the platform calls and the kernel's services reach it
// through running_machine().
#pragma once

#include "sim/board/bus.h"
#include "sim/description/machine.h"
#include "sim/kernel/mmu_tables.h"
#include "sim/machine_parts.h"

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
    // each PROM's chip on it at its node's register set 0, the MMU.
    Bus bus;
    Part<Boards> boards;
    MmuTables mmu;
    // The firmware: the device tree and NVRAM, its Forth interpreter, its
    // client interface.
    Part<DeviceTree> device_tree;
    Part<Forth> forth;
    Part<ClientInterface> client_interface;
    // The kernel's statistics.
    Part<KernelStats> kstats;
    // The kernel: its console, services, register mappings, user views and
    // device files, then the kernel itself; the driver is loaded once all
    // are made and unloaded before any goes, while all it calls is up.
    Part<Console> console;
    Part<KernelServices> kernel_services;
    Part<KernelMappings> kernel_mappings;
    Part<UserViews> user_views;
    Part<DeviceFiles> device_files;
    Part<KernelPart> kernel;
    // The process's descriptors and mappings, empty at the boot. They go
    // first of the members, after the kernel has stopped: the open devices
    // and mappings dropped then find it gone and call no driver.
    Part<ProcessTables> process;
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

// A platform call made with no machine running: the simulator's misuse,
// which ends the process with one message.
[[noreturn]] void no_machine_running();

// The running machine.
inline RunningMachine& running_machine() {
    if (!machine_slot.running) [[unlikely]]
        no_machine_running();
    return machine_slot.machine;
}

} // namespace sim
