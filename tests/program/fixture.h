// Test images built byte by byte and a flash window to read them through.
#pragma once

#include "image/format.h"
#include "sim/kernel/mmu.h"
#include "sim/runtime.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace fixture {

// A header with a valid magic, the given type, name, version and the date
// 2001/06/14 09:30; no data, and the checksum of no data.
inline PromSectionHeader header(int type, const char* name, int major, int minor, int micro) {
    PromSectionHeader h{};
    h.magic = PROM_MAGIC;
    h.length = 0;
    h.type = static_cast<std::int8_t>(type);
    h.cksum = 0xFFFF;
    std::strncpy(h.name, name, PSH_NAME_SIZE);
    h.year = 2001;
    h.month = 6;
    h.day = 14;
    h.hour = 9;
    h.minute = 30;
    h.major = static_cast<std::uint8_t>(major);
    h.minor = static_cast<std::uint8_t>(minor);
    h.micro = static_cast<std::uint8_t>(micro);
    return h;
}

// An image of the fixed size, erased, placed so that the byte after its end is
// an inaccessible page: a read past the image ends the process at once.
class GuardedImage {
public:
    GuardedImage() {
        long page = sysconf(_SC_PAGESIZE);
        total_ = (PROM_IMAGE_SIZE + 2 * static_cast<std::size_t>(page) - 1) / page * page;
        base_ = static_cast<unsigned char*>(
            mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED)
            std::abort();
        unsigned char* guard = base_ + total_ - page;
        mprotect(guard, static_cast<std::size_t>(page), PROT_NONE);
        bytes_ = guard - PROM_IMAGE_SIZE;
        std::memset(bytes_, 0xFF, PROM_IMAGE_SIZE);
    }
    ~GuardedImage() { munmap(base_, total_); }
    GuardedImage(const GuardedImage&) = delete;
    GuardedImage& operator=(const GuardedImage&) = delete;

    unsigned char* data() { return bytes_; }
    // Writes h at offset.
    void put(std::uint32_t offset, const PromSectionHeader& h) { encode_section_header(h, bytes_ + offset); }
    // Writes h at offset followed by data, with length and checksum of data.
    void put(std::uint32_t offset, PromSectionHeader h, const std::string& data) {
        std::memcpy(bytes_ + offset + PROM_HEADER_SIZE, data.data(), data.size());
        h.length = static_cast<std::int32_t>(data.size());
        h.cksum = static_cast<std::uint16_t>(checksum(bytes_ + offset + PROM_HEADER_SIZE, h.length));
        put(offset, h);
    }

private:
    unsigned char* base_;
    std::size_t total_;
    unsigned char* bytes_;
};

// A window of reserved, inaccessible addresses whose reads reach an image, as
// a board's mapped PROM does: only the flash accessor can read it.
class PromWindow : public sim::WindowTarget {
public:
    explicit PromWindow(const unsigned char* image) : image_(image) {
        if (!sim::running())
            sim::boot(std::make_unique<sim::Machine>()); // a machine of no boards, for its MMU
        base_ = sim::reserve_address_range(PROM_IMAGE_SIZE);
        if (base_ == nullptr)
            std::abort();
        sim::map_window(base_, PROM_IMAGE_SIZE, this);
    }
    ~PromWindow() override {
        sim::unmap_window(base_);
        sim::release_address_range(base_, PROM_IMAGE_SIZE);
    }
    PromWindow(const PromWindow&) = delete;
    PromWindow& operator=(const PromWindow&) = delete;

    const unsigned char* base() const { return base_; }
    std::uint8_t read(std::size_t offset) override { return image_[offset]; }
    void write(std::size_t, std::uint8_t) override { std::abort(); }

private:
    const unsigned char* image_;
    unsigned char* base_;
};

} // namespace fixture
