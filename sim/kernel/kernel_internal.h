// What the simulated kernel's sources share among themselves: the kernel's
// state (its driver module, instances and their minor nodes), and the
// services one part of the kernel offers the others.
#pragma once

#include "platform/ddi.h"
#include "sim/description/machine.h"
#include "sim/kernel/mmu.h"
#include "sim/process/process.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ddi {

// A node of the device tree as the framework knows it.
struct dev_info {
    sim::Node* node = nullptr;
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

struct as {
    int unused = 0;
};

} // namespace ddi

namespace sim {

inline constexpr ddi::major_t QUARLET_MAJOR = 0x11a; // any free major number

// The booted kernel: its driver module, one instance per "quarlet" node, and
// the process as the driver sees it.
struct Kernel {
    bool running = true;
    bool loaded = false;
    ddi::modlinkage* linkage = nullptr;
    ddi::dev_ops* ops = nullptr;
    std::vector<std::unique_ptr<ddi::dev_info>> instances;
    std::map<ddi::minor_t, int> opens; // open references per minor
    ddi::cred process_cred;
    ddi::as process_as;
    // The segment ddi_segmap made last, for the mmap call that asked for it.
    std::unique_ptr<WindowTarget> new_segment;
    unsigned char* new_segment_base = nullptr;
    std::size_t new_segment_len = 0;
};

// The running machine's kernel, shared with the opens that outlive it.
const std::shared_ptr<Kernel>& booted_kernel();
// The running machine's kernel; a kernel service called with no machine
// running ends the process with one message.
Kernel& kernel();

// sim/kernel/module_loader.cpp: whether a driver module is linked in (a simulator
// without one boots a kernel without a driver).
bool driver_linked();

// Attaches every instance not yet attached that the driver identifies.
void attach_all(Kernel& k);
// Detaches every attached instance, removing its minor nodes; false when one refuses.
bool detach_all(Kernel& k);
// Removes every minor node of dip and its device file.
void remove_minors(ddi::dev_info* dip);

// sim/kernel/segment_mapper.cpp: hands the process the mapping of len bytes that
// the driver's segmap entry just made (ddi_segmap), which keeps the
// descriptor's open (sim/kernel/board_device.cpp) while it lasts.
struct OpenRef;
void register_new_segment(Kernel& k, std::shared_ptr<OpenRef> ref, std::size_t len);

// Records a call of the named kernel service (see service_calls()).
void record_call(const char* service);

// A kernel virtual mapping of length bytes at physical address phys, made
// for register set rnumber with ddi_map_regs' offset and length; null when
// the host has no address space for it.
ddi::caddr_t kernel_map(std::uint64_t phys, std::uint64_t length, ddi::uint_t rnumber, ddi::off_t offset,
                        ddi::off_t len);
// Releases the mapping at kva made with the same arguments; false (and
// counted as a mismatch) when there is none.
bool kernel_unmap(ddi::caddr_t kva, ddi::uint_t rnumber, ddi::off_t offset, ddi::off_t len);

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
    explicit UserView(const void* user);
    ~UserView();
    UserView(const UserView&) = delete;
    UserView& operator=(const UserView&) = delete;
    // The address to hand the driver.
    std::uintptr_t address() const { return address_; }

private:
    unsigned char* base_ = nullptr;
    std::size_t bytes_ = 0;
    std::uintptr_t address_ = 0;
};
inline constexpr std::size_t USER_VIEW_BYTES = std::size_t{1} << 20;

// Whether addr lies in a user view, that is, is a user address that the
// kernel must not touch but through the user-copy routines.
bool is_user_address(const void* addr);

// Ends the process as the kernel's panic does, with why on standard error.
[[noreturn]] void kernel_panic(const char* why);

} // namespace sim
