// The simulated kernel that loads the quarlet driver: module loading,
// one instance per "quarlet" node, soft state, properties, register sets,
// kernel mappings, minor nodes as device files "/dev/quarlet:%x", and the
// descriptor operations routed to the driver's entry points. What tests and
// the simulator's front end may observe or steer of it is declared here.
//
// Console: every cmn_err message is kept (see console()); with the
// environment variable KELVANE_CONSOLE=1 it is also printed on standard error.
#pragma once

#include "platform/ddi.h"
#include "sim/firmware/forth.h"

#include <cstddef>
#include <string>
#include <vector>

namespace sim {

// The console's messages since boot, each with its level's prefix.
const std::vector<std::string>& console();
// The system log's messages since boot (console messages and log-only ones).
const std::vector<std::string>& system_log();
void clear_console();

// The driver's module: whether it is installed, and the module entries run
// by hand (they return what _init, _fini and _info return). Loading also
// attaches every "quarlet" node, as the boot does.
bool module_loaded();
int load_module();
int unload_module();
int module_info(std::string* linkinfo);

// The installed driver's device operations (null when not installed).
const ddi::dev_ops* driver_ops();
// The kernel's major number of the driver.
ddi::major_t driver_major();

// Instances: one per "quarlet" node in tree order.
int instance_count();
ddi::dev_info_t* instance_node(int instance);
bool instance_attached(int instance);
// The minor nodes an instance has now: names, in creation order.
std::vector<std::string> minor_nodes(int instance);
// Detaches or suspends (cmd of the detach entry), attaches or resumes one
// instance; the entry's result.
int detach_instance(int instance, ddi::ddi_detach_cmd_t cmd);
int attach_instance(int instance, ddi::ddi_attach_cmd_t cmd);

// The process's credentials, as open passes them.
ddi::cred_t* process_cred();

// Bookkeeping that shows leaks and misuse: kernel memory not yet freed,
// kmem_free calls with a size other than the allocation's, kernel register
// mappings still live, and ddi_unmap_regs calls that matched no mapping.
std::size_t kmem_outstanding();
// The largest kmem_zalloc asked for since boot, in bytes.
std::size_t kmem_largest();
int kmem_misuse();
std::size_t kernel_mappings_live();
int kernel_unmap_mismatches();

// The driver's calls of the kernel's services since boot (or the last
// clear), by their C names, in order; the kernel's own uses of its services
// (ddi_prop_op's allocation, ddi_report_dev's message) among them. The log
// keeps the first CALL_LOG_LIMIT; asking for it after more were made ends
// the process with a message (clear it before the calls to be read).
inline constexpr std::size_t CALL_LOG_LIMIT = 4096;
const std::vector<std::string>& service_calls();
void clear_service_calls();

// The errno value (the build host's, as the machine part of the host
// interface sets it) of a kernel error number.
int host_errno(int kernel_error);

// The kernel's count of the driver's calls of the firmware's client interface.
struct PromCalls {
    int tests = 0;       // prom_test calls
    int cif_calls = 0;   // p1275_sparc_cif_handler calls
    int unbracketed = 0; // of those, made outside the pre/post hooks
    int preprom = 0;     // pre-call hook runs
    int postprom = 0;    // post-call hook runs
    int interprets = 0;  // prom_interpret calls
};
PromCalls& prom_calls();

// The result of the last prom_interpret.
const ForthResult& last_interpretation();

// A call that needs the running machine made with none running: the
// simulator's misuse, which ends the process with one message.
[[noreturn]] void no_machine_running();

} // namespace sim
