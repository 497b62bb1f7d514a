// The simulated process's descriptors and address space, and the system
// calls on them: open, close, ioctl, mmap and munmap.
#include "sim/process/process.h"

#include "platform/host.h"
#include "sim/kernel/kernel.h"

#include <cerrno>

namespace sim {
namespace {

// The running machine's process, while it is there.
constinit Process* booted = nullptr;

// The descriptor table; descriptors start at 3, as in a process whose
// standard streams are open.
constexpr int FIRST_FD = 3;

OpenFile* file_of(int fd) {
    Process* p = current_process();
    if (p == nullptr) {
        errno = EBADF; // the descriptors went with the machine
        return nullptr;
    }
    std::size_t slot = static_cast<std::size_t>(fd - FIRST_FD);
    if (fd < FIRST_FD || slot >= p->fds.size() || !p->fds[slot]) {
        errno = EBADF;
        return nullptr;
    }
    return p->fds[slot].get();
}

} // namespace

Process::Process(const Machine& m, DeviceFiles& f) : machine(m), files(f) {
    booted = this;
}

Process::~Process() {
    booted = nullptr;
    address_space.mappings.clear();
    fds.clear();
}

Process* current_process() {
    return booted;
}

Process& running_process() {
    if (booted == nullptr) [[unlikely]]
        no_machine_running();
    return *booted;
}

bool process_pages_locked() {
    return running_process().pages_locked;
}

} // namespace sim

extern "C" {

int kvh_open(const char* path, int mode) {
    sim::Process& p = sim::running_process(); // a device file is the running machine's
    sim::Device* device = p.files.find(path);
    if (device == nullptr) {
        errno = ENOENT;
        return -1;
    }
    std::shared_ptr<sim::OpenFile> f = device->open(mode);
    if (!f)
        return -1;
    auto& t = p.fds;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (!t[i]) {
            t[i] = std::move(f);
            return static_cast<int>(i) + sim::FIRST_FD;
        }
    t.push_back(std::move(f));
    return static_cast<int>(t.size() - 1) + sim::FIRST_FD;
}

int kvh_close(int fd) {
    if (!sim::file_of(fd))
        return -1;
    sim::current_process()->fds[static_cast<std::size_t>(fd - sim::FIRST_FD)].reset();
    return 0;
}

int kvh_ioctl(int fd, int request, void* arg) {
    sim::OpenFile* f = sim::file_of(fd);
    return f ? f->ioctl(request, arg) : -1;
}

void* kvh_mmap(std::size_t len, int prot, int flags, int fd, std::int64_t offset) {
    sim::OpenFile* f = sim::file_of(fd);
    if (!f)
        return nullptr;
    if (flags != KVH_MAP_SHARED || len == 0) {
        errno = EINVAL;
        return nullptr;
    }
    return f->mmap(sim::current_process()->address_space, len, prot, offset);
}

int kvh_munmap(void* addr, std::size_t len) {
    sim::Process* p = sim::current_process();
    if (p == nullptr || !p->address_space.remove(addr, len)) {
        errno = EINVAL; // no such mapping (the mappings go with the machine)
        return -1;
    }
    return 0;
}

} // extern "C"
