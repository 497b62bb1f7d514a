// What the simulated kernel's sources share among themselves.
#pragma once

#include "platform/ddi.h"
#include "sim/machine.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// The machine the kernel runs on.
Machine& kernel_machine();

// Records a call of the named kernel service (see service_calls()).
void record_call(const char* service);

// Clears the services' state (kernel memory, mappings, console) at boot.
void reset_kernel_services();

// A kernel virtual mapping of length bytes at physical address phys, made
// for register set rnumber with ddi_map_regs' offset and length; null when
// the host has no address space for it.
ddi::caddr_t kernel_map(std::uint64_t phys, std::uint64_t length, ddi::uint_t rnumber, ddi::off_t offset,
                        ddi::off_t len);
// Releases the mapping at kva made with the same arguments; false (and
// counted as a mismatch) when there is none.
bool kernel_unmap(ddi::caddr_t kva, ddi::uint_t rnumber, ddi::off_t offset, ddi::off_t len);

// Takes the lock file of board device name in a machine folder, so that a
// second process on the same machine finds the board held: the lock's
// descriptor; -2 without a folder (nothing to share); -1 when it is held.
int take_board_lock(const std::string& folder, const std::string& name);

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
