// The simulated kernel's services to drivers: soft state, kernel memory,
// mutexes and the kernel's string routines, the empty entries (nodev,
// nulldev, nochpoll), device numbers and pages, the superuser check; and the bookkeeping of the
// driver's calls that tests read.
#include "sim/description/kernel_errors.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/kernel_internal.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sim {
namespace {

struct SoftState {
    std::size_t size;
    std::map<int, std::unique_ptr<unsigned char[]>> items;
};

} // namespace

KernelResources::~KernelResources() {
    for (auto& [mem, size] : kmem)
        std::free(mem);
}

namespace {

// What the kernel of this boot has handed the driver.
KernelResources& services() {
    return running_kernel().resources;
}

// The 8 bytes mutex_init leaves in a mutex: its lock's address, marked in the
// high half, so that in a 32-bit process too all 8 are written, as the
// kernel's mutex_init may.
std::uint64_t mutex_word(const DriverMutex* m) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(m)) ^ 0x6b6d757400000000u;
}

// Panics naming the entry point, the mutex (mutex_init's name, where it made
// one, and the address) and why.
[[noreturn]] void mutex_panic(const char* entry, const ddi::kmutex_t* mp, const DriverMutex* m, const char* why) {
    char text[256];
    std::snprintf(text, sizeof text, "%s: mutex %s%s%sat %p %s", entry, m != nullptr ? "\"" : "",
                  m != nullptr ? m->name.c_str() : "", m != nullptr ? "\" " : "", static_cast<const void*>(mp), why);
    kernel_panic(text);
}

// The mutex behind mp, which mutex_init must have made; entry names the caller
// in the panic otherwise.
DriverMutex& initialised(ddi::kmutex_t* mp, const char* entry) {
    auto& mutexes = services().mutexes;
    auto it = mutexes.find(mp);
    std::uint64_t word = 0;
    if (it != mutexes.end())
        word = mutex_word(it->second.get());
    if (it == mutexes.end() || std::memcmp(mp, &word, sizeof word) != 0)
        mutex_panic(entry, mp, nullptr, "not initialised");
    return *it->second;
}

// Whether the calling thread holds m.
bool held_here(const DriverMutex& m) {
    return m.holder.load() == std::this_thread::get_id();
}

} // namespace

void record_call(const char* service) {
    CallLog& s = running_kernel().calls;
    // A long run (a whole update maps every page of every board twice) makes
    // tens of thousands of calls nobody reads: the log keeps the first ones,
    // so that the machine's memory does not grow with its work.
    if (s.calls.size() < CALL_LOG_LIMIT)
        s.calls.push_back(service);
    else
        ++s.dropped;
}
const std::vector<std::string>& service_calls() {
    CallLog& s = running_kernel().calls;
    if (s.dropped != 0) {
        std::fprintf(stderr,
                     "kelvane-sim: the kernel's call log kept only the first %zu calls since boot or the last "
                     "clear; clear it before the calls to be read\n",
                     CALL_LOG_LIMIT);
        std::abort();
    }
    return s.calls;
}
void clear_service_calls() {
    running_kernel().calls.calls.clear();
    running_kernel().calls.dropped = 0;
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

// Kernel error numbers (SVR4) to the build host's; EIO for one it has no name for.
int host_errno(int kernel_error) {
    if (kernel_error == 0)
        return 0;
    for (const KernelError& e : KERNEL_ERRORS)
        if (e.kernel == kernel_error)
            return e.host;
    return EIO;
}

} // namespace sim

namespace ddi {

// The one nodev of every slot form (platform/ddi.h): its arguments are never
// looked at.
int nodev(buf*) {
    sim::record_call("nodev");
    return kerr::nxio;
}
int nulldev(dev_info_t*) {
    sim::record_call("nulldev");
    return 0;
}
int nochpoll(dev_t, short, int, short*, pollhead**) {
    sim::record_call("nochpoll");
    return kerr::nxio;
}

// Device numbers and pages: pure arithmetic, not recorded as calls.
minor_t getminor(dev_t dev) {
    return static_cast<minor_t>(dev & MAXMIN);
}
dev_t makedevice(major_t major, minor_t minor) {
    return (static_cast<dev_t>(major) << NBITSMINOR) | (minor & MAXMIN);
}
ulong_t btop(ulong_t bytes) {
    return bytes >> PAGESHIFT;
}

int drv_priv(cred_t* credp) {
    sim::record_call("drv_priv");
    return credp != nullptr && credp->uid == 0 ? 0 : kerr::perm;
}

int ddi_soft_state_init(void** state_p, size_t size, size_t) {
    sim::record_call("ddi_soft_state_init");
    if (int error = sim::running_kernel().machine.kernel_faults.soft_state_init_error; error != 0)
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
        sim::running_kernel().machine.kernel_faults.soft_state_zalloc_fails)
        return DDI_FAILURE;
    s->items[item] = std::make_unique<unsigned char[]>(s->size); // zero-filled
    return DDI_SUCCESS;
}

void* ddi_get_soft_state(void* state, int item) {
    sim::record_call("ddi_get_soft_state");
    auto* s = static_cast<sim::SoftState*>(state);
    if (s == nullptr || sim::running_kernel().machine.kernel_faults.soft_state_get_fails)
        return nullptr;
    auto it = s->items.find(item);
    return it == s->items.end() ? nullptr : it->second.get();
}

void ddi_soft_state_free(void* state, int item) {
    sim::record_call("ddi_soft_state_free");
    if (auto* s = static_cast<sim::SoftState*>(state))
        s->items.erase(item);
}

void* kmem_zalloc(size_t size, int) {
    sim::record_call("kmem_zalloc");
    sim::KernelResources& r = sim::services();
    // The machine's limit counts from the boot, or from when it was set last.
    int limit = sim::running_kernel().machine.kernel_faults.kmem_allocations_left;
    if (limit != r.limit_seen) {
        r.limit_seen = limit;
        r.allocations_since = 0;
    }
    if (limit >= 0 && r.allocations_since >= limit)
        return nullptr;
    if (limit >= 0)
        ++r.allocations_since;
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

// The kernel's mutexes, as strict as its own: a recursive enter, an exit by
// a thread that does not hold the mutex and the destruction of a held one
// panic at once, where a lock of the build host would deadlock or go on.
void mutex_init(kmutex_t* mp, const char* name, int type, void*) {
    sim::record_call("mutex_init");
    if (type != MUTEX_DRIVER)
        sim::kernel_panic("mutex_init: not a driver mutex");
    auto& m = sim::services().mutexes[mp];
    m = std::make_unique<sim::DriverMutex>(); // a mutex made again is a fresh one
    m->name = name != nullptr ? name : "";
    std::uint64_t word = sim::mutex_word(m.get());
    static_assert(sizeof word == sizeof(kmutex_t));
    std::memcpy(mp, &word, sizeof word);
}

void mutex_destroy(kmutex_t* mp) {
    sim::record_call("mutex_destroy");
    sim::DriverMutex& m = sim::initialised(mp, "mutex_destroy");
    if (m.holder.load() != std::thread::id{})
        sim::mutex_panic("mutex_destroy", mp, &m, "destroyed while held");
    sim::services().mutexes.erase(mp);
    std::memset(mp, 0, sizeof *mp);
}

void mutex_enter(kmutex_t* mp) {
    sim::record_call("mutex_enter");
    sim::DriverMutex& m = sim::initialised(mp, "mutex_enter");
    if (sim::held_here(m))
        sim::mutex_panic("mutex_enter", mp, &m, "entered again by the thread that holds it");
    m.lock.lock();
    m.holder.store(std::this_thread::get_id());
}

void mutex_exit(kmutex_t* mp) {
    sim::record_call("mutex_exit");
    sim::DriverMutex& m = sim::initialised(mp, "mutex_exit");
    if (!sim::held_here(m))
        sim::mutex_panic("mutex_exit", mp, &m, "exited by a thread that does not hold it");
    m.holder.store(std::thread::id{});
    m.lock.unlock();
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
