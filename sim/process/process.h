// The simulated process: its descriptor table and address space over the
// kernel's device files, and whether its pages are locked. kvh_open,
// kvh_close, kvh_ioctl, kvh_mmap and kvh_munmap go through here
// (sim/process/process.cpp), the rest of the machine part of
// platform/host.h through sim/process/host.cpp.
#pragma once

#include "sim/description/machine.h"
#include "sim/kernel/device_files.h"

#include <memory>
#include <vector>

namespace sim {

class Process {
public:
    // The process at the boot: no descriptor, no mapping, on the kernel's
    // device files.
    Process(const Machine& m, DeviceFiles& files);
    // Its end at the halt: the mappings first (a mapping keeps its device
    // open), then the descriptors.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    const Machine& machine;
    DeviceFiles& files;
    std::vector<std::shared_ptr<OpenFile>> fds;
    ddi::as address_space;
    bool pages_locked = false; // mlockall
};

// The running machine's process, for the C entry points of the machine part
// of platform/host.h; null while no machine runs.
Process* current_process();
// The same, where a call made with no machine running is the simulator's
// misuse: it ends the process with one message.
Process& running_process();

// Whether the process's pages are locked now (tests).
bool process_pages_locked();

} // namespace sim
