#include "program/window.h"

#include "hardware/prom_window.h"
#include "platform/host.h"
#include "platform/libc.h"
#include "platform/quarlet.h"
#include "program/promif.h"
#include "program/util.h"

int PromFD = -1;
unsigned char* PromReadBase = nullptr;
unsigned char* PromWriteBase = nullptr;

namespace {

// The board device open now, for the messages that name no board: the path
// from the board's cell.
char prom_path[BOARD_CELL_SIZE];

// The line after a diagnostic that names no board: which board device it was.
void name_board_device() {
    kvh_fprintf(KVH_ERR, gettext("  (board device %s)\n"), prom_path);
}

// Reports a fatal failure on the open board device and ends the process.
[[noreturn]] void board_fatal(const char* message) {
    kelvane::_error("%s", message);
    name_board_device();
    exit(1);
}

// The mapping offset of byte 0 of register set set.
int64_t regset_offset(int set) {
    return static_cast<int64_t>(static_cast<uint32_t>(set) << QUARLET_REGSET_SHIFT);
}

} // namespace

void OpenProm(const char* path, int read_set, int write_set) {
    kvh_snprintf(prom_path, sizeof prom_path, "%s", path);
    PromFD = kvh_open(path, KVH_O_RDWR);
    if (PromFD == -1) {
        int err = kvh_errno();
        kelvane::_error("Can't open PROM %s", path);
        if (kvh_errno_code(err) == KVH_EAGAIN)
            board_held(path);
        exit(1);
    }

    void* p = kvh_mmap(PROM_WINDOW_SIZE, KVH_PROT_READ, KVH_MAP_SHARED, PromFD, regset_offset(read_set));
    if (p == nullptr)
        board_fatal("Can't mmap the PROM for read");
    PromReadBase = static_cast<unsigned char*>(p);

    p = kvh_mmap(PROM_WINDOW_SIZE, KVH_PROT_WRITE, KVH_MAP_SHARED, PromFD, regset_offset(write_set));
    if (p == nullptr)
        board_fatal("Can't mmap the PROM for write");
    PromWriteBase = static_cast<unsigned char*>(p);

    // An erase or a programming pass must not wait on a page fault.
    if (kvh_mlockall(KVH_MCL_CURRENT | KVH_MCL_FUTURE) != 0)
        board_fatal("Can't lock pages");
}

void CloseProm(void) {
    if (kvh_munlockall() != 0) {
        kelvane::_error("Can't munlockall");
        name_board_device();
    }
    if (kvh_munmap(PromReadBase, PROM_WINDOW_SIZE) != 0) {
        kelvane::_error("Can't munmap PROM read addresses");
        name_board_device();
    }
    if (kvh_munmap(PromWriteBase, PROM_WINDOW_SIZE) != 0) {
        kelvane::_error("Can't munmap PROM Write addresses");
        name_board_device();
    }
    if (kvh_close(PromFD) != 0) {
        kelvane::_error("Can't close PROM");
        name_board_device();
    }
}

void ReadProm(unsigned char* copy) {
    for (uint32_t i = 0; i < PROM_WINDOW_SIZE; ++i)
        copy[i] = kvh_flash_read8(PromReadBase + i);
}
