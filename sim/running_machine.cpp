// The running machine's boot and halt, and the process's one place for it.
#include "sim/running_machine.h"

#include "sim/board/clock.h"
#include "sim/kernel/board_window_watch.h"
#include "sim/runtime.h"

#include <new>
#include <utility>

namespace sim {

constinit MachineSlot machine_slot;

// Each member is made in declaration order, handed the members it stands on.
RunningMachine::RunningMachine(std::unique_ptr<Machine> m)
    : description(std::move(m)), boards(*description, bus), mmu(bus), device_tree(*description), nvram(*description),
      forth(nvram), client_interface(*description, nvram),
      kernel(*description, device_tree, nvram, client_interface, forth), process(*description, kernel.files) {
    start_kernel(kernel); // the process, the caller, runs on all of it from here
}

// The driver leaves while the whole machine is up; the members then go in
// reverse declaration order, the process first and the bus and the
// description last.
RunningMachine::~RunningMachine() {
    stop_kernel(kernel);
}

Bus& bus() {
    return running_machine().bus;
}

Machine& machine() {
    return *running_machine().description;
}

void boot(std::unique_ptr<Machine> m) {
    halt();
    // A boot starts the machine's time afresh, with nobody watching its
    // windows: the last machine's clock and watcher were its own.
    clock().restart();
    watch_board_windows(nullptr);
    // Running from the start: the MMU's and the bus's ways in reach the
    // parts made before.
    machine_slot.running = true;
    try {
        new (&machine_slot.machine) RunningMachine(std::move(m));
    } catch (...) {
        machine_slot.running = false;
        throw;
    }
}

bool running() {
    return machine_slot.running;
}

void halt() {
    if (!machine_slot.running)
        return;
    machine_slot.machine.~RunningMachine();
    machine_slot.running = false;
}

} // namespace sim
