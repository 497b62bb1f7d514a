// The simulated process's view of the kernel: device files by path and a
// descriptor table. kvh_open, kvh_close, kvh_ioctl, kvh_mmap and kvh_munmap go through here.
#pragma once

#include "platform/host.h"

#include <cstddef>
#include <memory>
#include <string>

namespace sim {

// One open of a device (an open file description). Destroying it is the last
// close of that open.
class OpenFile {
public:
    virtual ~OpenFile() = default;
    // A request on the descriptor; >= 0, or -1 with errno set.
    virtual int ioctl(int request, void* arg);
    // Maps len bytes at offset; the address, or nullptr with errno.
    virtual void* mmap(std::size_t len, int prot, std::int64_t offset);
};

// A device file.
class Device {
public:
    virtual ~Device() = default;
    // Opens it; null with errno set on failure.
    virtual std::shared_ptr<OpenFile> open(int mode) = 0;
};

// Makes path name device (null removes it).
void register_device(const std::string& path, Device* device);

// Locks or unlocks the process's pages (mlockall, munlockall); the lock goes
// with the running machine's process.
void set_pages_locked(bool locked);
// Whether the process's pages are locked now (tests).
bool process_pages_locked();

// A mapping's undoing, registered by whoever made it; munmap calls it.
class Mapping {
public:
    virtual ~Mapping() = default;
};
// Records a mapping made at base; munmap(base, len) destroys it.
void register_mapping(void* base, std::size_t len, std::unique_ptr<Mapping> mapping);

} // namespace sim
