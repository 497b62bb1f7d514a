// What the kernel serves the process: its device files by path and their
// opens, and the process's address space, whose mappings a device's mmap
// makes. The process's system calls (sim/process/) reach the kernel here.
#pragma once

#include "platform/ddi.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace sim {

struct OpenRef;

// A mapping's undoing; the address space ends it at munmap or when the
// process goes.
class Mapping {
public:
    virtual ~Mapping() = default;
};

} // namespace sim

namespace ddi {

// The process's address space, as the kernel hands it to a driver's segmap
// entry: the process's mappings, and the mmap in progress, which the segment
// mapper (ddi_segmap) completes by registering the mapping it makes.
struct as {
    // The mmap a device file's open is making now.
    struct MmapInProgress {
        std::shared_ptr<sim::OpenRef> open; // the open the mapping keeps while it lasts
        std::size_t len = 0;                // the length the process asked for, which munmap names
        bool writable = false;              // whether the process asked for stores
    };
    std::optional<MmapInProgress> mmap;

    // One mapping of the process, by its base address.
    struct Record {
        std::size_t len;
        std::unique_ptr<sim::Mapping> mapping;
    };
    std::map<void*, Record> mappings;

    // Records a mapping made at base; munmap(base, len) ends it.
    void add(void* base, std::size_t len, std::unique_ptr<sim::Mapping> mapping) {
        mappings[base] = Record{len, std::move(mapping)};
    }
    // Ends the mapping at base of length len; false when there is none.
    bool remove(void* base, std::size_t len) {
        auto it = mappings.find(base);
        if (it == mappings.end() || it->second.len != len)
            return false;
        mappings.erase(it);
        return true;
    }
};

} // namespace ddi

namespace sim {

// One open of a device (an open file description). Destroying it is the last
// close of that open.
class OpenFile {
public:
    virtual ~OpenFile() = default;
    // A request on the descriptor; >= 0, or -1 with errno set.
    virtual int ioctl(int request, void* arg);
    // Maps len bytes at offset into the address space as; the address, or
    // nullptr with errno.
    virtual void* mmap(ddi::as& as, std::size_t len, int prot, std::int64_t offset);
};

// A device file.
class Device {
public:
    virtual ~Device() = default;
    // Opens it; null with errno set on failure.
    virtual std::shared_ptr<OpenFile> open(int mode) = 0;
};

// The kernel's device files by path.
class DeviceFiles {
public:
    // Makes path name device (null removes it).
    void set(const std::string& path, Device* device) {
        if (device)
            devices_[path] = device;
        else
            devices_.erase(path);
    }
    // The device path names; null when none.
    Device* find(const std::string& path) const {
        auto it = devices_.find(path);
        return it == devices_.end() ? nullptr : it->second;
    }

private:
    std::map<std::string, Device*> devices_;
};

} // namespace sim
