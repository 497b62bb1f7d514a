#include "sim/process.h"

#include "sim/boot_steps.h"
#include "sim/runtime.h"

#include <cerrno>
#include <map>
#include <vector>

namespace sim {
namespace {

std::map<std::string, Device*>& devices() {
    static std::map<std::string, Device*> d;
    return d;
}

// The descriptor table; descriptors start at 3, as in a process whose
// standard streams are open.
constexpr int FIRST_FD = 3;
std::vector<std::shared_ptr<OpenFile>>& fds() {
    static std::vector<std::shared_ptr<OpenFile>> t;
    return t;
}

struct MappingRecord {
    std::size_t len;
    std::unique_ptr<Mapping> mapping;
};
std::map<void*, MappingRecord>& mappings() {
    static std::map<void*, MappingRecord> m;
    return m;
}

OpenFile* file_of(int fd) {
    std::size_t slot = static_cast<std::size_t>(fd - FIRST_FD);
    if (fd < FIRST_FD || slot >= fds().size() || !fds()[slot]) {
        errno = EBADF;
        return nullptr;
    }
    return fds()[slot].get();
}

} // namespace

int OpenFile::ioctl(int, void*) {
    errno = ENOTTY;
    return -1;
}

void* OpenFile::mmap(std::size_t, int, std::int64_t) {
    errno = ENODEV;
    return nullptr;
}

void register_device(const std::string& path, Device* device) {
    if (device)
        devices()[path] = device;
    else
        devices().erase(path);
}

void register_mapping(void* base, std::size_t len, std::unique_ptr<Mapping> mapping) {
    mappings()[base] = MappingRecord{len, std::move(mapping)};
}

// A halted machine leaves no descriptor or mapping behind.
void end_process() {
    mappings().clear();
    fds().clear();
}

} // namespace sim

extern "C" {

int kvh_open(const char* path, int mode) {
    sim::machine(); // a device file is the running machine's
    auto it = sim::devices().find(path);
    if (it == sim::devices().end()) {
        errno = ENOENT;
        return -1;
    }
    std::shared_ptr<sim::OpenFile> f = it->second->open(mode);
    if (!f)
        return -1;
    auto& t = sim::fds();
    // The lowest free slot is taken first, as POSIX open does: with 3, 4 and 5 open, closing 4
    // makes the next open return 4.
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
    // Only the table's reference is dropped: a mapping sharing the OpenFile keeps it open. The
    // slot itself stays, so higher descriptors keep their numbers.
    sim::fds()[static_cast<std::size_t>(fd - sim::FIRST_FD)].reset();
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
    return f->mmap(len, prot, offset);
}

int kvh_munmap(void* addr, std::size_t len) {
    auto it = sim::mappings().find(addr);
    if (it == sim::mappings().end() || it->second.len != len) {
        errno = EINVAL;
        return -1;
    }
    sim::mappings().erase(it);
    return 0;
}

} // extern "C"
