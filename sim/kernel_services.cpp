// The simulated kernel's services to drivers: soft state, kernel memory,
// kernel virtual mappings and page frames, user copy, mutexes, console
// messages and the kernel's string routines.
//
// User addresses: the driver is handed the caller's addresses as user views
// (kernel_internal.h), which only the user-copy routines translate; any
// other address given to them is no user address and faults (EFAULT). A
// translated address is the process's when the process itself could read it
// (copyin, copyinstr) or write it (copyout, copyoutstr). The host asks its own
// kernel, so an unmapped address, the null page and the reserved,
// inaccessible ranges behind flash windows all fault with EFAULT. Where the
// host has no call to copy within the process (a user-mode emulator), the
// copy goes through a pipe, whose reads and writes the host checks alike.
#include "sim/kernel.h"
#include "sim/kernel_internal.h"

#include "sim/mmu.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace sim {
namespace {

struct SoftState {
    std::size_t size;
    std::map<int, std::unique_ptr<unsigned char[]>> items;
};

struct KernelMapping {
    unsigned char* base; // reserved range, whole pages
    std::size_t bytes;
    std::uint64_t phys_page; // physical address of the range's first page
    ddi::uint_t rnumber;
    ddi::off_t offset;
    ddi::off_t len;
};

// One user view: [base, base + bytes) stands for the process's addresses
// from user on.
struct View {
    unsigned char* base;
    std::size_t bytes;
    std::uintptr_t user;
};

struct Services {
    std::vector<std::string> calls; // the driver's service calls, in order
    std::vector<View> views;
    std::map<void*, std::size_t> kmem;
    std::size_t kmem_largest = 0;
    int kmem_misuse = 0;
    std::map<ddi::caddr_t, KernelMapping> kmaps; // by kernel address handed out
    int unmap_mismatches = 0;
    std::vector<std::string> console;
    std::vector<std::string> log;
    PromCalls prom;
};

Services& services() {
    static Services s;
    return s;
}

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

// Whether the c bytes at local and remote were copied by the vm call's
// result got, or, where the host has no such call, through a pipe.
bool copied(ssize_t got, const void* from, void* to, std::size_t c) {
    if (got < 0 && errno == ENOSYS)
        return copy_through_pipe(from, to, c);
    return got == static_cast<ssize_t>(c);
}

} // namespace

std::size_t read_user(const void* user, void* kbuf, std::size_t n) {
    int saved_errno = errno; // a copy leaves the caller's errno alone
    std::size_t done = 0;
    while (done < n) {
        auto addr = reinterpret_cast<std::uintptr_t>(user) + done;
        std::size_t c = chunk_at(addr, n - done);
        iovec local{static_cast<char*>(kbuf) + done, c};
        iovec remote{reinterpret_cast<void*>(addr), c};
        if (addr == 0 ||
            !copied(::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0), remote.iov_base, local.iov_base, c))
            break;
        done += c;
    }
    errno = saved_errno;
    return done;
}

std::size_t write_user(const void* kbuf, void* user, std::size_t n) {
    int saved_errno = errno; // a copy leaves the caller's errno alone
    std::size_t done = 0;
    while (done < n) {
        auto addr = reinterpret_cast<std::uintptr_t>(user) + done;
        std::size_t c = chunk_at(addr, n - done);
        iovec local{const_cast<char*>(static_cast<const char*>(kbuf)) + done, c};
        iovec remote{reinterpret_cast<void*>(addr), c};
        if (addr == 0 ||
            !copied(::process_vm_writev(::getpid(), &local, 1, &remote, 1, 0), local.iov_base, remote.iov_base, c))
            break;
        done += c;
    }
    errno = saved_errno;
    return done;
}

UserView::UserView(const void* user) {
    auto u = reinterpret_cast<std::uintptr_t>(user);
    std::uintptr_t in_page = u & (host_page() - 1);
    bytes_ = USER_VIEW_BYTES + host_page();
    base_ = reserve_address_range(bytes_);
    if (base_ == nullptr)
        kernel_panic("no kernel address space for a user view");
    services().views.push_back(View{base_, bytes_, u - in_page});
    address_ = reinterpret_cast<std::uintptr_t>(base_) + in_page;
}

UserView::~UserView() {
    auto& v = services().views;
    for (auto it = v.begin(); it != v.end(); ++it)
        if (it->base == base_) {
            v.erase(it);
            break;
        }
    release_address_range(base_, bytes_);
}

bool is_user_address(const void* addr) {
    auto* p = static_cast<const unsigned char*>(addr);
    for (const View& v : services().views)
        if (p >= v.base && p < v.base + v.bytes)
            return true;
    return false;
}

void kernel_panic(const char* why) {
    std::fprintf(stderr, "kelvane-sim: panic: %s\n", why);
    std::abort();
}

namespace {

// The process's address behind user address p and how many bytes from it the
// view covers; false when p is no user address.
bool translate(const void* p, std::uintptr_t* real, std::size_t* room) {
    auto* a = static_cast<const unsigned char*>(p);
    for (const View& v : services().views)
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

bool console_to_stderr() {
    const char* v = std::getenv("KELVANE_CONSOLE");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

void mutex_fault(const char* what) {
    std::fprintf(stderr, "kelvane-sim: panic: %s\n", what);
    std::abort();
}

constexpr std::uintptr_t MUTEX_MAGIC = 0x6b6d7478; // marks an initialised kmutex_t

} // namespace

void reset_kernel_services() {
    Services& s = services();
    for (auto& [p, size] : s.kmem)
        std::free(p);
    for (auto& [kva, m] : s.kmaps)
        release_address_range(m.base, m.bytes);
    s = Services{};
}

const std::vector<std::string>& console() {
    return services().console;
}
const std::vector<std::string>& system_log() {
    return services().log;
}
void clear_console() {
    services().console.clear();
    services().log.clear();
}

void record_call(const char* service) {
    services().calls.push_back(service);
}
const std::vector<std::string>& service_calls() {
    return services().calls;
}
void clear_service_calls() {
    services().calls.clear();
}

std::size_t kmem_outstanding() {
    return services().kmem.size();
}
std::size_t kmem_largest() {
    return services().kmem_largest;
}
int kmem_misuse() {
    return services().kmem_misuse;
}
std::size_t kernel_mappings_live() {
    return services().kmaps.size();
}
int kernel_unmap_mismatches() {
    return services().unmap_mismatches;
}
PromCalls& prom_calls() {
    return services().prom;
}

int take_board_lock(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return -2;
    std::string path = folder + "/.quarlet:" + name + ".lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

ddi::caddr_t kernel_map(std::uint64_t phys, std::uint64_t length, ddi::uint_t rnumber, ddi::off_t offset,
                        ddi::off_t len) {
    std::uint64_t in_page = phys & ddi::PAGEOFFSET;
    std::size_t bytes = static_cast<std::size_t>((in_page + length + ddi::PAGEOFFSET) & ~std::uint64_t{ddi::PAGEOFFSET});
    unsigned char* base = reserve_address_range(bytes);
    if (base == nullptr)
        return nullptr;
    auto kva = reinterpret_cast<ddi::caddr_t>(base + in_page);
    services().kmaps[kva] = KernelMapping{base, bytes, phys - in_page, rnumber, offset, len};
    return kva;
}

bool kernel_unmap(ddi::caddr_t kva, ddi::uint_t rnumber, ddi::off_t offset, ddi::off_t len) {
    auto& maps = services().kmaps;
    auto it = maps.find(kva);
    if (it == maps.end() || it->second.rnumber != rnumber || it->second.offset != offset || it->second.len != len) {
        ++services().unmap_mismatches;
        return false;
    }
    release_address_range(it->second.base, it->second.bytes);
    maps.erase(it);
    return true;
}

} // namespace sim

namespace ddi {

int ddi_soft_state_init(void** state_p, size_t size, size_t) {
    sim::record_call("ddi_soft_state_init");
    if (int error = sim::kernel_machine().kernel_faults.soft_state_init_error; error != 0)
        return error;
    if (state_p == nullptr || size == 0)
        return kerr::inval;
    *state_p = new sim::SoftState{size, {}};
    return 0;
}

void ddi_soft_state_fini(void** state_p) {
    sim::record_call("ddi_soft_state_fini");
    delete static_cast<sim::SoftState*>(*state_p);
    *state_p = nullptr;
}

int ddi_soft_state_zalloc(void* state, int item) {
    sim::record_call("ddi_soft_state_zalloc");
    auto* s = static_cast<sim::SoftState*>(state);
    if (s == nullptr || item < 0 || s->items.count(item) != 0 ||
        sim::kernel_machine().kernel_faults.soft_state_zalloc_fails)
        return DDI_FAILURE;
    s->items[item] = std::make_unique<unsigned char[]>(s->size); // zero-filled
    return DDI_SUCCESS;
}

void* ddi_get_soft_state(void* state, int item) {
    sim::record_call("ddi_get_soft_state");
    auto* s = static_cast<sim::SoftState*>(state);
    if (s == nullptr || sim::kernel_machine().kernel_faults.soft_state_get_fails)
        return nullptr;
    auto it = s->items.find(item);
    return it == s->items.end() ? nullptr : it->second.get();
}

void ddi_soft_state_free(void* state, int item) {
    sim::record_call("ddi_soft_state_free");
    if (auto* s = static_cast<sim::SoftState*>(state))
        s->items.erase(item);
}

pfn_t hat_getkpfnum(caddr_t addr) {
    sim::record_call("hat_getkpfnum");
    if (sim::kernel_machine().kernel_faults.kpfnum_invalid)
        return PFN_INVALID;
    for (auto& [kva, m] : sim::services().kmaps) {
        auto* p = reinterpret_cast<unsigned char*>(addr);
        if (p >= m.base && p < m.base + m.bytes)
            return static_cast<pfn_t>((m.phys_page >> PAGESHIFT) + static_cast<std::uint64_t>(p - m.base) / PAGESIZE);
    }
    return PFN_INVALID;
}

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

void* kmem_zalloc(size_t size, int) {
    sim::record_call("kmem_zalloc");
    sim::Machine& m = sim::kernel_machine();
    if (m.faults.kmem_exhausted || m.kernel_faults.kmem_allocations_left == 0)
        return nullptr;
    if (m.kernel_faults.kmem_allocations_left > 0)
        --m.kernel_faults.kmem_allocations_left;
    if (size > sim::services().kmem_largest)
        sim::services().kmem_largest = size;
    void* p = std::calloc(1, size == 0 ? 1 : size);
    if (p == nullptr)
        return nullptr;
    sim::services().kmem[p] = size;
    return p;
}

void kmem_free(void* buf, size_t size) {
    sim::record_call("kmem_free");
    auto& kmem = sim::services().kmem;
    auto it = kmem.find(buf);
    if (it == kmem.end()) {
        ++sim::services().kmem_misuse;
        return;
    }
    if (it->second != size)
        ++sim::services().kmem_misuse;
    std::free(buf);
    kmem.erase(it);
}

void mutex_init(kmutex_t* mp, const char*, int type, void*) {
    sim::record_call("mutex_init");
    if (type != MUTEX_DRIVER)
        sim::mutex_fault("mutex_init: not a driver mutex");
    mp->opaque[0] = new std::mutex;
    mp->opaque[1] = reinterpret_cast<void*>(sim::MUTEX_MAGIC);
}

void mutex_destroy(kmutex_t* mp) {
    sim::record_call("mutex_destroy");
    if (mp->opaque[1] != reinterpret_cast<void*>(sim::MUTEX_MAGIC))
        sim::mutex_fault("mutex_destroy: mutex not initialised");
    delete static_cast<std::mutex*>(mp->opaque[0]);
    mp->opaque[0] = nullptr;
    mp->opaque[1] = nullptr;
}

void mutex_enter(kmutex_t* mp) {
    sim::record_call("mutex_enter");
    if (mp->opaque[1] != reinterpret_cast<void*>(sim::MUTEX_MAGIC))
        sim::mutex_fault("mutex_enter: mutex not initialised");
    static_cast<std::mutex*>(mp->opaque[0])->lock();
}

void mutex_exit(kmutex_t* mp) {
    sim::record_call("mutex_exit");
    if (mp->opaque[1] != reinterpret_cast<void*>(sim::MUTEX_MAGIC))
        sim::mutex_fault("mutex_exit: mutex not initialised");
    static_cast<std::mutex*>(mp->opaque[0])->unlock();
}

void cmn_err(int level, const char* fmt, ...) {
    sim::record_call("cmn_err");
    bool to_console = true;
    bool to_log = true;
    if (*fmt == '!') {
        to_console = false;
        ++fmt;
    } else if (*fmt == '^') {
        to_log = false;
        ++fmt;
    }
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    const char* prefix = level == CE_NOTE ? "NOTICE: " : level == CE_WARN ? "WARNING: " : level == CE_PANIC ? "panic: " : "";
    std::string line = std::string(prefix) + text;
    if (to_console) {
        sim::services().console.push_back(line);
        if (sim::console_to_stderr()) {
            std::fputs(line.c_str(), stderr);
            if (level != CE_CONT && (line.empty() || line.back() != '\n'))
                std::fputc('\n', stderr);
        }
    }
    if (to_log)
        sim::services().log.push_back(line);
    if (level == CE_PANIC) {
        std::fprintf(stderr, "kelvane-sim: %s", line.c_str());
        std::abort();
    }
}

int strcmp(const char* a, const char* b) {
    sim::record_call("strcmp");
    return std::strcmp(a, b);
}

size_t strlen(const char* s) {
    sim::record_call("strlen");
    return std::strlen(s);
}

void bcopy(const void* from, void* to, size_t count) {
    sim::record_call("bcopy");
    std::memmove(to, from, count);
}

char* sprintf(char* buf, const char* fmt, ...) {
    sim::record_call("sprintf");
    va_list ap;
    va_start(ap, fmt);
    std::vsprintf(buf, fmt, ap);
    va_end(ap);
    return buf;
}

} // namespace ddi

namespace sim {

// Kernel error numbers (SVR4) to the build host's.
int host_errno(int kernel_error) {
    switch (kernel_error) {
    case 0: return 0;
    case ddi::kerr::perm: return EPERM;
    case ddi::kerr::io: return EIO;
    case ddi::kerr::nxio: return ENXIO;
    case ddi::kerr::again: return EAGAIN;
    case ddi::kerr::nomem: return ENOMEM;
    case ddi::kerr::fault: return EFAULT;
    case ddi::kerr::busy: return EBUSY;
    case ddi::kerr::nodev: return ENODEV;
    case ddi::kerr::inval: return EINVAL;
    case ddi::kerr::notty: return ENOTTY;
    case ddi::kerr::nametoolong: return ENAMETOOLONG;
    default: return EIO;
    }
}

} // namespace sim
