// What the simulated kernel's sources share among themselves: the kernel's
// parts (its device framework with the driver module and instances, its
// console, call log, resources, register mappings, user views, statistics,
// the failing requests it serves, the client-interface side and the device
// files), the one kernel of the running machine that holds them, and the
// services one part of the kernel offers the others.
#pragma once

#include "platform/ddi.h"
#include "sim/description/machine.h"
#include "sim/firmware/client_interface.h"
#include "sim/firmware/device_tree.h"
#include "sim/firmware/forth.h"
#include "sim/firmware/nvram.h"
#include "sim/kernel/device_files.h"
#include "sim/kernel/kernel.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct kvh_kstat;

namespace ddi {

// A node of the device tree as the framework knows it.
struct dev_info {
    const sim::Node* node = nullptr;
    int instance = 0;
    bool attached = false;
    struct Minor {
        std::string name;
        minor_t minor;
        std::string path;
        std::unique_ptr<sim::Device> device;
    };
    std::vector<Minor> minors;
};

struct cred {
    int uid = 0;
};

struct modinfo {
    std::string linkinfo;
};

} // namespace ddi

namespace sim {

inline constexpr ddi::major_t QUARLET_MAJOR = 0x11a; // any free major number

// The kernel's own protection bits and sharing kind, as the segment mapper
// takes them from the mmap system call.
inline constexpr ddi::uint_t KERNEL_PROT_READ = 0x1;
inline constexpr ddi::uint_t KERNEL_PROT_WRITE = 0x2;
inline constexpr ddi::uint_t KERNEL_MAP_SHARED = 1;

// The kernel's device framework: the driver's module, one instance per
// "quarlet" node of the machine, the opens of each minor, and the process's
// credentials as the driver's entries receive them.
struct Framework {
    Framework(const Machine& m, DeviceFiles& files);

    // The process's credentials, with the user id the machine gives it now;
    // what open passes, and every entry after it until the next.
    ddi::cred* caller_credentials();

    const Machine& machine;
    DeviceFiles& files;
    bool running = true;
    bool loaded = false;
    ddi::modlinkage* linkage = nullptr;
    ddi::dev_ops* ops = nullptr;
    std::vector<std::unique_ptr<ddi::dev_info>> instances;
    std::map<ddi::minor_t, int> opens; // open references per minor
    ddi::cred credentials;             // as caller_credentials() last set them
};

// An open of one board device's minor (sim/kernel/board_device.cpp),
// shared by its descriptor and its mappings: the last one gone is the
// device's last close.
struct OpenRef {
    OpenRef(Framework& kern, ddi::minor_t m, int f);
    ~OpenRef();
    OpenRef(const OpenRef&) = delete;
    OpenRef& operator=(const OpenRef&) = delete;

    Framework& k;
    ddi::minor_t minor;
    int flag;
    int lock_fd = -1; // the machine folder's lock of this board, or -1
};

// The driver's calls of the kernel's services (see service_calls()).
struct CallLog {
    std::vector<std::string> calls; // in order, up to CALL_LOG_LIMIT
    std::size_t dropped = 0;        // made after calls was full
};

// A driver mutex: the lock, the thread that holds it, and mutex_init's name.
struct DriverMutex {
    std::mutex lock;
    std::atomic<std::thread::id> holder{}; // none while free
    std::string name;
};

// What the kernel has handed the driver: kernel memory and mutexes, and the
// count of allocations against the machine's limit.
struct KernelResources {
    KernelResources() = default;
    KernelResources(const KernelResources&) = delete;
    KernelResources& operator=(const KernelResources&) = delete;
    // Frees the kernel memory the driver left.
    ~KernelResources();

    std::map<void*, std::size_t> kmem;
    std::size_t kmem_largest = 0;
    int kmem_misuse = 0;
    // The allocation limit (KernelFaults::kmem_allocations_left) as last
    // seen, and the allocations made since it was.
    int limit_seen = -1;
    int allocations_since = 0;
    // The driver's mutexes by their address. Their 8 bytes hold what
    // mutex_word makes of the lock's address (sim/kernel/driver_services.cpp),
    // so 8 bytes that mutex_init did not leave there (data renewed at a load,
    // a copy, a destroyed mutex) are no mutex.
    std::map<const ddi::kmutex_t*, std::unique_ptr<DriverMutex>> mutexes;
};

// One kernel virtual mapping of a register set.
struct KernelMapping {
    unsigned char* base; // reserved range, whole pages
    std::size_t bytes;
    std::uint64_t phys_page; // physical address of the range's first page
    ddi::uint_t rnumber;
    ddi::off_t offset;
    ddi::off_t len;
};

// The kernel register mappings of this boot; those still live at the halt
// are released with it.
struct KernelMappings {
    KernelMappings() = default;
    KernelMappings(const KernelMappings&) = delete;
    KernelMappings& operator=(const KernelMappings&) = delete;
    ~KernelMappings();

    std::map<ddi::caddr_t, KernelMapping> by_address; // by kernel address handed out
    int unmap_mismatches = 0;
};

// The user views of the entries running now: each [base, base + bytes)
// stands for the process's addresses from user on.
struct UserViews {
    struct View {
        unsigned char* base;
        std::size_t bytes;
        std::uintptr_t user;
    };
    std::vector<View> views;
};

// The console's messages since boot, and the machine folder's console log
// of this run, or -1.
struct Console {
    // Starts the console log of a machine folder afresh (none without a
    // folder): every message of this boot is kept there as a line, console
    // and system log alike.
    explicit Console(const std::string& folder);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    ~Console();

    std::vector<std::string> console;
    std::vector<std::string> log;
    int log_fd = -1;
};

// The kernel's statistics: the open handles, owned here until kvh_kstat_close.
struct KernelStats {
    explicit KernelStats(const Machine& m);
    KernelStats(const KernelStats&) = delete;
    KernelStats& operator=(const KernelStats&) = delete;
    ~KernelStats();

    const Machine& machine;
    std::map<const kvh_kstat*, std::unique_ptr<kvh_kstat>> handles;
};

// The failing requests the machine describes, as the kernel serves them to
// /dev/openprom and the board devices, with each one's count of matches in
// this run. A test that replaces the machine's list starts the counts afresh.
class RequestFaults {
public:
    explicit RequestFaults(const Machine& m) : m_(m) {}

    // Whether a described failure of request names its argument.
    bool names_argument(int request) const;
    // The errno a described failure gives request with argument (none: the
    // caller's buffer could not be read, so only a failure of every argument
    // applies) on the walk-th open of /dev/openprom (0 for a board device),
    // or 0; each matching failure counts the request.
    int failure(int request, const std::optional<std::string_view>& argument, int walk);

private:
    const Machine& m_;
    std::vector<FailingRequest> counted_; // the list the counts are of
    std::vector<int> matched_;            // requests each has matched
};

// The kernel's side of the firmware's client interface: the hooks around a
// direct call, the calls' counts, the firmware's service and its Forth, and
// the result of the last prom_interpret. Its making sets the hooks.
struct Promif {
    Promif(ClientInterface& service, Forth& forth);

    ClientInterface& service;
    Forth& forth;
    bool in_firmware = false; // between the pre- and the post-call hook
    PromCalls calls;
    ForthResult last;
};

// The running machine's kernel: its parts, in the order of its boot. Made
// over the firmware's parts, with the device file /dev/openprom from the
// start; the driver is loaded only once the whole machine is there
// (start_kernel).
struct Kernel {
    Kernel(const Machine& m, const DeviceTree& tree, Nvram& nvram, ClientInterface& service, Forth& forth);
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    const Machine& machine;
    KernelStats stats;
    Console console;
    CallLog calls;
    KernelResources resources;
    KernelMappings mappings;
    UserViews views;
    RequestFaults request_faults;
    Promif promif;
    DeviceFiles files;
    std::unique_ptr<Device> openprom; // /dev/openprom
    Framework framework;
};

// Loads the driver into the kernel and attaches it, once the whole machine
// is there: the driver's _init calls the kernel's services.
void start_kernel(Kernel& kernel);
// Its undoing, while every part is still there: the driver detached and
// unloaded (its _fini calls the kernel's services), the minor nodes' device
// files removed. The opens the process still has find the kernel stopped.
void stop_kernel(Kernel& kernel);

// The kernel of the running machine, for the C entry points (the driver's
// kernel services, the statistics of the program's host interface) and the
// tests' view of it: a call made with no machine running is the simulator's
// misuse, which ends the process with one message.
Kernel& running_kernel();

// sim/kernel/openprom.cpp: the device /dev/openprom serving the firmware's
// tree and NVRAM, and its path.
std::unique_ptr<Device> make_openprom_device(const Machine& m, const DeviceTree& tree, Nvram& nvram,
                                             RequestFaults& faults);
inline constexpr const char* OPENPROM_PATH = "/dev/openprom";

// sim/kernel/module_loader.cpp: whether a driver module is linked in (a
// simulator without one boots a kernel without a driver).
bool driver_linked();

// Attaches every instance not yet attached that the driver identifies.
void attach_all(Framework& k);
// Detaches every attached instance, removing its minor nodes; false when one refuses.
bool detach_all(Framework& k);
// Removes every minor node of dip and its device file.
void remove_minors(Framework& k, ddi::dev_info* dip);

// sim/kernel/board_device.cpp: the flash PROM node of the instance whose
// minor node minor is; a kernel panic for a minor no instance made.
const Node& prom_node(const Framework& k, ddi::minor_t minor);

// Records a call of the named kernel service (see service_calls()).
void record_call(const char* service);

// Copies n bytes out of the process at user into kbuf; the bytes copied
// before the first fault.
std::size_t read_user(const void* user, void* kbuf, std::size_t n);
// Copies n bytes of kbuf into the process at user; the bytes copied before
// the first fault.
std::size_t write_user(const void* kbuf, void* user, std::size_t n);

// The caller's memory as a driver sees it during one entry: an address that
// only copyin, copyout, copyinstr and copyoutstr translate back to the
// process's. It lies in reserved, inaccessible host memory, so a load or
// store through it (a driver's direct access) dies at once. Good for
// USER_VIEW_BYTES from the given address on; copies beyond fault (EFAULT).
class UserView {
public:
    UserView(UserViews& views, const void* user);
    ~UserView();
    UserView(const UserView&) = delete;
    UserView& operator=(const UserView&) = delete;
    // The address to hand the driver.
    std::uintptr_t address() const { return address_; }

private:
    UserViews& views_;
    unsigned char* base_ = nullptr;
    std::size_t bytes_ = 0;
    std::uintptr_t address_ = 0;
};
inline constexpr std::size_t USER_VIEW_BYTES = std::size_t{1} << 20;

// Whether addr lies in one of views, that is, is a user address that the
// kernel must not touch but through the user-copy routines.
bool is_user_address(const UserViews& views, const void* addr);

// Ends the process as the kernel's panic does, with why on standard error.
[[noreturn]] void kernel_panic(const char* why);

} // namespace sim
