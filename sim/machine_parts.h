// The parts of a running machine that live behind a pointer, each made and
// ended by its own source file, so that sim/running_machine.h needs no part's
// header: a part's file reaches the machine through that header, and no
// include goes round in a circle.
#pragma once

#include "sim/description/machine.h"

#include <memory>

namespace sim {

class Bus;
class Device;
struct Boards;          // sim/board/board_prom.cpp: the boards' PROMs on the bus
struct DeviceTree;      // sim/kernel/openprom.cpp: the device tree and NVRAM behind /dev/openprom
struct Forth;           // sim/firmware/forth.cpp: the firmware's Forth dictionary and memory
struct ClientInterface; // sim/kernel/promif.cpp: the firmware's client interface
struct KernelStats;     // sim/kernel/kstat.cpp: the kernel's open statistics chains
struct ProcessTables;   // sim/process/process.cpp: the process's descriptors and mappings
struct Console;         // sim/kernel/console.cpp: the console's messages and the folder's console log
struct KernelServices;  // sim/kernel/driver_services.cpp: kernel memory, mutexes, the driver's calls
struct KernelMappings;  // sim/kernel/device_node.cpp: the kernel's register mappings
struct UserViews;       // sim/kernel/user_copy.cpp: the caller's addresses handed to the driver
struct DeviceFiles;     // sim/process/process.cpp: the device files by path
struct KernelPart;      // sim/kernel/kernel.cpp: the kernel, its instances and the driver

// Ends a part; each overload is defined beside the part's type.
struct PartDeleter {
    void operator()(Boards* p) const;
    void operator()(DeviceTree* p) const;
    void operator()(Forth* p) const;
    void operator()(ClientInterface* p) const;
    void operator()(KernelStats* p) const;
    void operator()(ProcessTables* p) const;
    void operator()(Console* p) const;
    void operator()(KernelServices* p) const;
    void operator()(KernelMappings* p) const;
    void operator()(UserViews* p) const;
    void operator()(DeviceFiles* p) const;
    void operator()(KernelPart* p) const;
};

template <class T>
using Part = std::unique_ptr<T, PartDeleter>;

// Each part's making: its step of the boot.
Part<Boards> make_boards(const Machine& m, Bus& bus);
Part<DeviceTree> make_device_tree(Machine& m);
// The device tree's device file, and its path (sim/kernel/openprom.cpp).
Device& openprom_device(DeviceTree& tree);
const char* openprom_path();
Part<Forth> make_forth();
Part<ClientInterface> make_client_interface();
Part<KernelStats> make_kernel_stats();
Part<ProcessTables> make_process_tables();
Part<Console> make_console(const std::string& folder);
Part<KernelServices> make_kernel_services();
Part<KernelMappings> make_kernel_mappings();
Part<UserViews> make_user_views();
// The device files, /dev/openprom (the device tree's) among them from the start.
Part<DeviceFiles> make_device_files(DeviceTree& openprom);
// The kernel with one instance for each "quarlet" node; the driver not yet loaded.
Part<KernelPart> make_kernel(Machine& m);
// Loads the driver into the kernel of the running machine and attaches it,
// once every part is there: the driver's _init calls the kernel's services.
void start_kernel(KernelPart& k);
// Its undoing, while every part is still there: the driver detached and
// unloaded (its _fini calls the kernel's services), the minor nodes' device
// files removed. The opens that outlive the machine find the kernel gone.
void stop_kernel(KernelPart& k);

} // namespace sim
