#include "program/window.h"

#include "hardware/prom_window.h"
#include "platform/quarlet.h"
#include "platform/syscalls.h"
#include "program/util.h"

#include <libintl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int PromFD = -1;
unsigned char* PromReadBase = nullptr;
unsigned char* PromWriteBase = nullptr;

namespace {

// The board device open now, for the messages that name no board.
char prom_path[257];

// The line after a diagnostic that names no board: which board device it was.
void name_board_device() {
    std::fprintf(stderr, gettext("  (board device %s)\n"), prom_path);
}

// Reports a fatal failure on the open board device and ends the process.
[[noreturn]] void board_fatal(const char* message) {
    kelvane::_error("%s", message);
    name_board_device();
    std::exit(1);
}

// The mapping offset of byte 0 of register set set.
plat::off_t regset_offset(int set) {
    return static_cast<plat::off_t>(static_cast<std::uint32_t>(set) << QUARLET_REGSET_SHIFT);
}

} // namespace

void OpenProm(const char* path, int read_set, int write_set) {
    std::snprintf(prom_path, sizeof prom_path, "%s", path);
    PromFD = plat::open(path, plat::O_RDWR);
    if (PromFD == -1) {
        int err = errno;
        kelvane::_error("Can't open PROM %s", path);
        if (err == EAGAIN)
            board_held(path);
        std::exit(1);
    }

    void* p = plat::mmap(nullptr, PROM_WINDOW_SIZE, plat::PROT_READ, plat::MAP_SHARED, PromFD, regset_offset(read_set));
    if (p == plat::MAP_FAILED)
        board_fatal("Can't mmap the PROM for read");
    PromReadBase = static_cast<unsigned char*>(p);

    p = plat::mmap(nullptr, PROM_WINDOW_SIZE, plat::PROT_WRITE, plat::MAP_SHARED, PromFD, regset_offset(write_set));
    if (p == plat::MAP_FAILED)
        board_fatal("Can't mmap the PROM for write");
    PromWriteBase = static_cast<unsigned char*>(p);

    // An erase or a programming pass must not wait on a page fault.
    if (plat::mlockall(plat::MCL_CURRENT | plat::MCL_FUTURE) != 0)
        board_fatal("Can't lock pages");
}

void CloseProm(void) {
    if (plat::munlockall() != 0) {
        kelvane::_error("Can't munlockall");
        name_board_device();
    }
    if (plat::munmap(PromReadBase, PROM_WINDOW_SIZE) != 0) {
        kelvane::_error("Can't munmap PROM read addresses");
        name_board_device();
    }
    if (plat::munmap(PromWriteBase, PROM_WINDOW_SIZE) != 0) {
        kelvane::_error("Can't munmap PROM Write addresses");
        name_board_device();
    }
    if (plat::close(PromFD) != 0) {
        kelvane::_error("Can't close PROM");
        name_board_device();
    }
}
