#include "program/window.h"

#include "platform/quarlet.h"
#include "platform/syscalls.h"
#include "program/util.h"

#include <cstdlib>

int PromFD = -1;
unsigned char* PromReadBase = nullptr;
unsigned char* PromWriteBase = nullptr;

namespace {

constexpr std::size_t PROM_WINDOW_SIZE = 0x80000; // the whole PROM

// The mapping offset of byte 0 of register set set.
plat::off_t regset_offset(int set) {
    return static_cast<plat::off_t>(static_cast<std::uint32_t>(set) << QUARLET_REGSET_SHIFT);
}

} // namespace

void OpenProm(const char* path, int read_set, int write_set) {
    PromFD = plat::open(path, plat::O_RDWR);
    if (PromFD == -1)
        std::exit(kelvane::_error("Can't open PROM %s", path));

    void* p = plat::mmap(nullptr, PROM_WINDOW_SIZE, plat::PROT_READ, plat::MAP_SHARED, PromFD,
                         regset_offset(read_set));
    if (p == plat::MAP_FAILED)
        std::exit(kelvane::_error("Can't mmap the PROM for read"));
    PromReadBase = static_cast<unsigned char*>(p);

    p = plat::mmap(nullptr, PROM_WINDOW_SIZE, plat::PROT_WRITE, plat::MAP_SHARED, PromFD,
                   regset_offset(write_set));
    if (p == plat::MAP_FAILED)
        std::exit(kelvane::_error("Can't mmap the PROM for write"));
    PromWriteBase = static_cast<unsigned char*>(p);

    // An erase or a programming pass must not wait on a page fault.
    if (plat::mlockall(plat::MCL_CURRENT | plat::MCL_FUTURE) != 0)
        std::exit(kelvane::_error("Can't lock pages"));
}

void CloseProm(void) {
    if (plat::munlockall() != 0)
        kelvane::_error("Can't munlockall");
    if (plat::munmap(PromReadBase, PROM_WINDOW_SIZE) != 0)
        kelvane::_error("Can't munmap PROM read addresses");
    if (plat::munmap(PromWriteBase, PROM_WINDOW_SIZE) != 0)
        kelvane::_error("Can't munmap PROM Write addresses");
    if (plat::close(PromFD) != 0)
        kelvane::_error("Can't close PROM");
}
