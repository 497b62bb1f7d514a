// The simulated kernel's user copy: the caller's addresses as a driver sees
// them, and copyin, copyout, copyinstr and copyoutstr.
//
// User addresses: the driver is handed the caller's addresses as user views
// (kernel_internal.h), which only the user-copy routines translate; any
// other address given to them is no user address and faults (EFAULT). A
// translated address is the process's when the process itself could read it
// (copyin, copyinstr) or write it (copyout, copyoutstr). The build host's
// own kernel is asked, so an unmapped address, the null page and the
// reserved, inaccessible ranges behind flash windows all fault with EFAULT.
// Where the build host has no call to copy within the process (a user-mode
// emulator), the copy goes through a pipe, whose reads and writes it checks
// alike.
#include "sim/kernel/kernel_internal.h"

#include "sim/kernel/mmu.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace sim {

namespace {

using View = UserViews::View;

// Host memory pages, the granularity at which the host reports faults.
std::size_t host_page() {
    static const std::size_t p = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return p;
}

// Bytes from addr to the end of its host page, at most n.
std::size_t chunk_at(std::uintptr_t addr, std::size_t n) {
    std::size_t room = host_page() - (addr & (host_page() - 1));
    return room < n ? room : n;
}

// Copies c bytes from `from` to `to` through a pipe of its own, which the
// host checks as it checks every read and write: false when either address
// faults. For hosts without process_vm_readv/writev (a user-mode emulator
// such as qemu's answers ENOSYS for them) but with the same checks on plain
// reads and writes.
bool copy_through_pipe(const void* from, void* to, std::size_t c) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0)
        return false;
    auto size = static_cast<ssize_t>(c);
    bool ok = ::write(p[1], from, c) == size && ::read(p[0], to, c) == size;
    ::close(p[0]);
    ::close(p[1]);
    return ok;
}

// The pages one call of the host's copy takes at most.
constexpr std::size_t PAGES_A_CALL = 64;

// Copies n bytes between the process at user and kbuf, into kbuf when in,
// host page by host page; the bytes copied before the first fault. The
// pages go to the host in batches, each page an element of its own, so that
// one call copies a whole request and still stops at the first page that
// faults. The caller's errno is left alone.
std::size_t copy_pages(void* user, void* kbuf, std::size_t n, bool in) {
    int saved_errno = errno;
    std::size_t done = 0;
    const pid_t self = ::getpid();
    while (done < n && user != nullptr) {
        iovec remote[PAGES_A_CALL];
        std::size_t pages = 0, bytes = 0;
        for (; pages < PAGES_A_CALL && done + bytes < n; ++pages) {
            auto addr = reinterpret_cast<std::uintptr_t>(user) + done + bytes;
            std::size_t c = chunk_at(addr, n - done - bytes);
            remote[pages] = iovec{reinterpret_cast<void*>(addr), c};
            bytes += c;
        }
        iovec local{static_cast<char*>(kbuf) + done, bytes};
        ssize_t got = in ? ::process_vm_readv(self, &local, 1, remote, pages, 0)
                         : ::process_vm_writev(self, &local, 1, remote, pages, 0);
        if (got < 0 && errno == ENOSYS) {
            // A host without the call: page by page through a pipe.
            std::size_t i = 0;
            for (; i < pages; ++i) {
                void* here = static_cast<char*>(kbuf) + done;
                if (!(in ? copy_through_pipe(remote[i].iov_base, here, remote[i].iov_len)
                         : copy_through_pipe(here, remote[i].iov_base, remote[i].iov_len)))
                    break;
                done += remote[i].iov_len;
            }
            if (i < pages)
                break;
            continue;
        }
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
        if (static_cast<std::size_t>(got) < bytes)
            break;
    }
    errno = saved_errno;
    return done;
}

} // namespace

std::size_t read_user(const void* user, void* kbuf, std::size_t n) {
    return copy_pages(const_cast<void*>(user), kbuf, n, true);
}

std::size_t write_user(const void* kbuf, void* user, std::size_t n) {
    return copy_pages(user, const_cast<void*>(kbuf), n, false);
}

UserView::UserView(UserViews& views, const void* user) : views_(views) {
    auto u = reinterpret_cast<std::uintptr_t>(user);
    std::uintptr_t in_page = u & (host_page() - 1);
    bytes_ = USER_VIEW_BYTES + host_page();
    base_ = reserve_address_range(bytes_);
    if (base_ == nullptr)
        kernel_panic("no kernel address space for a user view");
    views_.views.push_back(View{base_, bytes_, u - in_page});
    address_ = reinterpret_cast<std::uintptr_t>(base_) + in_page;
}

UserView::~UserView() {
    auto& v = views_.views;
    for (auto it = v.begin(); it != v.end(); ++it)
        if (it->base == base_) {
            v.erase(it);
            break;
        }
    release_address_range(base_, bytes_);
}

bool is_user_address(const UserViews& views, const void* addr) {
    auto* p = static_cast<const unsigned char*>(addr);
    for (const View& v : views.views)
        if (p >= v.base && p < v.base + v.bytes)
            return true;
    return false;
}

namespace {

// The process's address behind user address p and how many bytes from it the
// view covers; false when p is no user address.
bool translate(const void* p, std::uintptr_t* real, std::size_t* room) {
    auto* a = static_cast<const unsigned char*>(p);
    for (const View& v : running_kernel().views.views)
        if (a >= v.base && a < v.base + v.bytes) {
            *real = v.user + static_cast<std::uintptr_t>(a - v.base);
            *room = static_cast<std::size_t>(v.base + v.bytes - a);
            return true;
        }
    return false;
}

// Copies in n bytes from user address u; the bytes copied before the first fault.
std::size_t copy_from_user(const void* u, void* kbuf, std::size_t n) {
    std::uintptr_t real;
    std::size_t room;
    if (!translate(u, &real, &room))
        return 0;
    return read_user(reinterpret_cast<const void*>(real), kbuf, n < room ? n : room);
}

// Copies out n bytes to user address u; the bytes copied before the first fault.
std::size_t copy_to_user(const void* kbuf, void* u, std::size_t n) {
    std::uintptr_t real;
    std::size_t room;
    if (!translate(u, &real, &room))
        return 0;
    return write_user(kbuf, reinterpret_cast<void*>(real), n < room ? n : room);
}

} // namespace
} // namespace sim

namespace ddi {

int copyin(const void* userbuf, void* driverbuf, size_t cn) {
    sim::record_call("copyin");
    return sim::copy_from_user(userbuf, driverbuf, cn) == cn ? 0 : kerr::fault;
}

int copyout(const void* driverbuf, void* userbuf, size_t cn) {
    sim::record_call("copyout");
    return sim::copy_to_user(driverbuf, userbuf, cn) == cn ? 0 : kerr::fault;
}

int copyinstr(const char* userbuf, char* driverbuf, size_t max, size_t* copied) {
    sim::record_call("copyinstr");
    size_t done = 0;
    while (done < max) {
        size_t c = sim::chunk_at(reinterpret_cast<std::uintptr_t>(userbuf) + done, max - done);
        size_t got = sim::copy_from_user(userbuf + done, driverbuf + done, c);
        if (const void* nul = std::memchr(driverbuf + done, '\0', got)) {
            done = static_cast<size_t>(static_cast<const char*>(nul) - driverbuf) + 1;
            if (copied != nullptr)
                *copied = done;
            return 0;
        }
        done += got;
        if (got < c) {
            if (copied != nullptr)
                *copied = done;
            return kerr::fault;
        }
    }
    if (copied != nullptr)
        *copied = done;
    return kerr::nametoolong;
}

int copyoutstr(const char* driverbuf, char* userbuf, size_t max, size_t* copied) {
    sim::record_call("copyoutstr");
    size_t whole = std::strlen(driverbuf) + 1;
    size_t n = whole < max ? whole : max;
    size_t done = sim::copy_to_user(driverbuf, userbuf, n);
    if (copied != nullptr)
        *copied = done;
    if (done < n)
        return kerr::fault;
    return whole > max ? kerr::nametoolong : 0;
}

} // namespace ddi
