// The running machine's boot and halt, and the process's one place for it.
#include "sim/running_machine.h"

#include "sim/board/clock.h"
#include "sim/kernel/board_window_watch.h"
#include "sim/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

namespace sim {

constinit MachineSlot machine_slot;

void no_machine_running() {
    std::fputs("kelvane-sim: no machine is running (sim::boot)\n", stderr);
    std::abort();
}

// Each member is made in declaration order; a part's making may call the
// services of the parts before it, through running_machine().
RunningMachine::RunningMachine(std::unique_ptr<Machine> m)
    : description(std::move(m)), boards(make_boards(*description, bus)), mmu(bus),
      device_tree(make_device_tree(*description)), forth(make_forth()), client_interface(make_client_interface()),
      kstats(make_kernel_stats()), console(make_console(description->folder)), kernel_services(make_kernel_services()),
      kernel_mappings(make_kernel_mappings()), user_views(make_user_views()),
      device_files(make_device_files(*device_tree)), kernel(make_kernel(*description)), process(make_process_tables()) {
    start_kernel(*kernel); // the process, the caller, runs on all of it from here
}

// The driver leaves while the whole machine is up; the members then go in
// reverse declaration order, the kernel first and the bus and the
// description last.
RunningMachine::~RunningMachine() {
    stop_kernel(*kernel);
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
    // Running from the start: the parts' making reaches the ones made before.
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
