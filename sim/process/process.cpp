#include "sim/process/process.h"

#include "sim/machine_parts.h"
#include "sim/running_machine.h"
#include "sim/runtime.h"

#include <cerrno>
#include <map>
#include <vector>

namespace sim {

// The kernel's device files by path.
struct DeviceFiles {
    std::map<std::string, Device*> devices;
};

// The process's descriptor table and mappings. Mappings go first: a
// mapping keeps its device open.
struct ProcessTables {
    struct MappingRecord {
        std::size_t len;
        std::unique_ptr<Mapping> mapping;
    };
    std::vector<std::shared_ptr<OpenFile>> fds;
    std::map<void*, MappingRecord> mappings;
    bool pages_locked = false; // mlockall
};

void PartDeleter::operator()(DeviceFiles* p) const {
    delete p;
}

void PartDeleter::operator()(ProcessTables* p) const {
    p->mappings.clear();
    p->fds.clear();
    delete p;
}

Part<ProcessTables> make_process_tables() {
    return Part<ProcessTables>(new ProcessTables);
}

Part<DeviceFiles> make_device_files(DeviceTree& openprom) {
    Part<DeviceFiles> f(new DeviceFiles);
    f->devices[openprom_path()] = &openprom_device(openprom);
    return f;
}

namespace {

std::map<std::string, Device*>& devices() {
    return running_machine().device_files->devices;
}

// The descriptor table; descriptors start at 3, as in a process whose
// standard streams are open.
constexpr int FIRST_FD = 3;
std::vector<std::shared_ptr<OpenFile>>& fds() {
    return running_machine().process->fds;
}

std::map<void*, ProcessTables::MappingRecord>& mappings() {
    return running_machine().process->mappings;
}

OpenFile* file_of(int fd) {
    if (!machine_slot.running) {
        errno = EBADF; // the descriptors went with the machine
        return nullptr;
    }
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

void set_pages_locked(bool locked) {
    running_machine().process->pages_locked = locked;
}

bool process_pages_locked() {
    return running_machine().process->pages_locked;
}

void register_mapping(void* base, std::size_t len, std::unique_ptr<Mapping> mapping) {
    mappings()[base] = ProcessTables::MappingRecord{len, std::move(mapping)};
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
    if (!sim::machine_slot.running) {
        errno = EINVAL; // the mappings went with the machine
        return -1;
    }
    auto it = sim::mappings().find(addr);
    if (it == sim::mappings().end() || it->second.len != len) {
        errno = EINVAL;
        return -1;
    }
    sim::mappings().erase(it);
    return 0;
}

} // extern "C"
