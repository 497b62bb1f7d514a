#include "program/amd29f040.h"

#include "hardware/am29f040.h"
#include "platform/host.h"
#include "platform/libc.h"
#include "program/window.h"

using namespace am29f040;

const uint32_t amd29f040[8] = {
    0x00000, 0x10000, 0x20000, 0x30000, 0x40000, 0x50000, 0x60000, 0x70000,
};
static_assert(sizeof amd29f040 / sizeof amd29f040[0] == SECTOR_COUNT);

namespace {

// A progress dot per this many bytes programmed.
constexpr uint32_t PROGRAM_DOT_BYTES = 0x4000;

// Time limits of the polling loops. A working chip ends every operation
// within the data sheet's maximum, and one that overruns its own limit says
// so with DQ5; these limits are for a chip that says neither (a board whose
// writes are disabled keeps returning its stored byte, a dead chip). Twice
// the maximum keeps well clear of a working chip at its worst (plus the
// 50 us sector-erase window before the erase starts) while a board that
// never answers costs no more than 16 s per sector or 0.6 ms per byte.
constexpr uint64_t ERASE_TIME_LIMIT_NS = 2 * SECTOR_ERASE_MAX_NS + ERASE_WINDOW_NS;
constexpr uint64_t PROGRAM_TIME_LIMIT_NS = 2 * BYTE_PROGRAM_MAX_NS;

// How a polling loop ended.
enum class Poll {
    done,      // the chip reports completion
    failed,    // the chip reports it exceeded its own limit (DQ5)
    timed_out, // the chip reported neither within our limit
};

// Writes one command cycle at offset through the write window at window.
// The routines take the windows' bases into locals once: every accessor's
// store may alias a global, so a global base would be loaded again for
// each cycle.
inline void command(unsigned char* window, uint32_t offset, uint8_t value) {
    kvh_flash_write8(window + offset, value);
}

// The two unlock cycles that open every command sequence.
inline void unlock(unsigned char* window) {
    command(window, UNLOCK1_ADDR, UNLOCK1_DATA);
    command(window, UNLOCK2_ADDR, UNLOCK2_DATA);
}

// Returns the chip to reading array data.
inline void reset_chip(unsigned char* window) {
    command(window, RESET_ADDR, CMD_RESET);
}

// Polls an erase at cell, in the read window: bit 7 set is erased data, bit
// 5 is failure at once. The time is taken before each read so that the read
// after the deadline still decides: a process held up past the limit while
// the chip finished does not count as a timeout.
Poll poll_erase(const unsigned char* cell) {
    uint64_t deadline = kvh_monotonic_ns() + ERASE_TIME_LIMIT_NS;
    for (;;) {
        bool late = kvh_monotonic_ns() >= deadline;
        uint8_t status = kvh_flash_read8(cell);
        if (status & DQ7_DATA_POLL)
            return Poll::done;
        if (status & DQ5_TIME_LIMIT)
            return Poll::failed;
        if (late)
            return Poll::timed_out;
    }
}

// Polls a program of data at cell, in the read window: done when bit 7
// matches the data's; after bit 5 one more read decides, since DQ7 may flip
// in the same read in which DQ5 rises. Time taken as in poll_erase.
inline Poll poll_program(uint8_t data, const unsigned char* cell) {
    uint64_t deadline = kvh_monotonic_ns() + PROGRAM_TIME_LIMIT_NS;
    // The status with the data's bit 7 taken out: DQ7 clear when done, DQ5 as read.
    const uint8_t data_dq7 = data & DQ7_DATA_POLL;
    for (;;) {
        bool late = kvh_monotonic_ns() >= deadline;
        uint8_t status = kvh_flash_read8(cell) ^ data_dq7;
        if ((status & DQ7_DATA_POLL) == 0)
            return Poll::done;
        if (status & DQ5_TIME_LIMIT) {
            status = kvh_flash_read8(cell) ^ data_dq7;
            return (status & DQ7_DATA_POLL) == 0 ? Poll::done : Poll::failed;
        }
        if (late)
            return Poll::timed_out;
    }
}

// amd29f040_byte_program through the windows write and read.
inline int program_byte(unsigned char* write, const unsigned char* read, uint8_t data, uint32_t offset) {
    unlock(write);
    command(write, COMMAND_ADDR, CMD_PROGRAM);
    command(write, offset, data);
    switch (poll_program(data, read + offset)) {
        case Poll::done: return 0;
        case Poll::failed: return -1;
        case Poll::timed_out:
            // Unlike DQ5, the chip may still be busy or in a command: put it
            // back to reading before anyone reads it.
            reset_chip(write);
            kvh_fprintf(KVH_ERR, gettext("Timed out writing to FLASH offset %x\n"), static_cast<unsigned>(offset));
            return -1;
    }
    return -1;
}

// Shows a progress dot at once.
void progress_dot() {
    kvh_fputs(".", KVH_OUT);
    kvh_fflush(KVH_OUT);
}

} // namespace

unsigned int amd29f040_get_id() {
    unsigned char* const write = PromWriteBase;
    const unsigned char* const read = PromReadBase;
    unlock(write);
    command(write, COMMAND_ADDR, CMD_AUTOSELECT);
    unsigned int manufacturer = kvh_flash_read8(read + ID_MANUFACTURER_ADDR);
    unsigned int device = kvh_flash_read8(read + ID_DEVICE_ADDR);
    reset_chip(write);
    return (manufacturer << 8) | device;
}

int amd29f040_block_erase(uint32_t offset) {
    unsigned char* const write = PromWriteBase;
    unlock(write);
    command(write, COMMAND_ADDR, CMD_ERASE_SETUP);
    unlock(write);
    command(write, offset, CMD_SECTOR_ERASE);
    Poll result = poll_erase(PromReadBase + offset);
    reset_chip(write);
    if (result == Poll::timed_out)
        kvh_fprintf(KVH_ERR, gettext("Timed out erasing FLASH sector at offset %x\n"), static_cast<unsigned>(offset));
    return result == Poll::done ? 0 : -1;
}

int amd29f040_erase() {
    for (uint32_t offset : amd29f040) {
        if (amd29f040_block_erase(offset) != 0) {
            reset_chip(PromWriteBase);
            return -1;
        }
        kvh_fputs("....", KVH_OUT);
        kvh_fflush(KVH_OUT);
    }
    reset_chip(PromWriteBase);
    kvh_fputs(" ", KVH_OUT);
    return 0;
}

int amd29f040_byte_program(int data, uint32_t offset) {
    return program_byte(PromWriteBase, PromReadBase, static_cast<uint8_t>(data), offset);
}

int amd29f040_program(const unsigned char* source, uint32_t offset, uint32_t length) {
    unsigned char* const write = PromWriteBase;
    const unsigned char* const read = PromReadBase;
    uint32_t left = length;
    while (left != 0) {
        // A dot whenever the bytes left are a multiple of PROGRAM_DOT_BYTES:
        // the run up to the next one has no test of its own.
        uint32_t run = left % PROGRAM_DOT_BYTES != 0 ? left % PROGRAM_DOT_BYTES : PROGRAM_DOT_BYTES;
        left -= run;
        for (uint32_t end = offset + run; offset != end; ++offset, ++source) {
            if (program_byte(write, read, *source, offset) != 0) {
                kvh_fprintf(KVH_ERR, gettext("Error while writing to FLASH offset %x\n"),
                            static_cast<unsigned>(offset));
                reset_chip(write);
                return -1;
            }
        }
        progress_dot();
    }
    kvh_fputs(" ", KVH_OUT);
    reset_chip(write);
    return 0;
}
