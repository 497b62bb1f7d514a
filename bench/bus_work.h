// The bare bus work of one board's update, as a recorded session counts it:
// the identify's reads, each sector erase's command cycles and status
// polls, the blank check's reads, every byte's command cycles, program and
// status polls, the verify's reads, the resets between. Nothing of the
// program's own: no image, no decision, no check of what a read answers
// (the reads are only folded, so that they have a use). The floor program
// (bench/floor.cpp) makes it on plain buffers, and the update walk's
// plain-memory replay (update_bench.cpp) in the bench's own process. Only
// the chip's command set (hardware/am29f040.h) shapes the cycles; how many
// there are comes from the recording (bench/board_windows.h).
#pragma once

#include "hardware/am29f040.h"

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace bench {

// One board session's counts.
struct BusWork {
    std::uint64_t reads = 0, writes = 0;                                // what the recorded session made
    std::uint32_t identify_reads = 0;                                   // the autoselect codes read
    std::vector<std::uint32_t> erase_polls;                             // per sector erased, its status reads
    std::uint32_t blank_reads = 0;                                      // the blank check's, from offset 0
    std::vector<std::pair<std::uint32_t, std::uint32_t>> program_polls; // runs of (bytes, status reads a byte)
    std::uint32_t verify_reads = 0;                                     // the verify's, from offset 0
};

// Makes the cycles of w on bus, which has r(offset) and w(offset, value);
// the folded reads.
template <class Bus>
unsigned make_bus_work(Bus& bus, const BusWork& w) {
    using namespace am29f040;
    unsigned seen = 0;
    auto unlock = [&] {
        bus.w(UNLOCK1_ADDR, UNLOCK1_DATA);
        bus.w(UNLOCK2_ADDR, UNLOCK2_DATA);
    };
    unlock();
    bus.w(COMMAND_ADDR, CMD_AUTOSELECT);
    for (std::uint32_t i = 0; i < w.identify_reads; ++i)
        seen += bus.r(ID_MANUFACTURER_ADDR + i);
    bus.w(RESET_ADDR, CMD_RESET);
    for (std::size_t s = 0; s < w.erase_polls.size(); ++s) {
        std::uint32_t at = static_cast<std::uint32_t>(s) * SECTOR_SIZE;
        unlock();
        bus.w(COMMAND_ADDR, CMD_ERASE_SETUP);
        unlock();
        bus.w(at, CMD_SECTOR_ERASE);
        for (std::uint32_t i = 0; i < w.erase_polls[s]; ++i)
            seen += bus.r(at);
        bus.w(RESET_ADDR, CMD_RESET);
    }
    bus.w(RESET_ADDR, CMD_RESET);
    for (std::uint32_t i = 0; i < w.blank_reads; ++i)
        seen += bus.r(i);
    std::uint32_t offset = 0;
    for (auto [bytes, polls] : w.program_polls) {
        for (std::uint32_t b = 0; b < bytes; ++b, ++offset) {
            unlock();
            bus.w(COMMAND_ADDR, CMD_PROGRAM);
            bus.w(offset, static_cast<std::uint8_t>(offset)); // a byte of its own: the images are the program's
            for (std::uint32_t i = 0; i < polls; ++i)
                seen += bus.r(offset);
        }
    }
    bus.w(RESET_ADDR, CMD_RESET);
    for (std::uint32_t i = 0; i < w.verify_reads; ++i)
        seen += bus.r(i);
    return seen;
}

// A bus that only counts the cycles made on it.
struct CountingBus {
    std::uint64_t reads = 0, writes = 0;
    std::uint8_t r(std::uint32_t) { return static_cast<std::uint8_t>(++reads); }
    void w(std::uint32_t, std::uint8_t) { ++writes; }
};

// A board's PROM as plain memory: every cycle one volatile access, as a
// processor makes it on memory (the floor program's, and the update walk's
// plain-memory replay).
struct PlainBus {
    volatile std::uint8_t* chip;
    std::uint8_t r(std::uint32_t offset) { return chip[offset]; }
    void w(std::uint32_t offset, std::uint8_t value) { chip[offset] = value; }
};

// Whether make_bus_work() makes as many reads and writes as the session did.
inline bool repeats_recording(const BusWork& w) {
    CountingBus c;
    make_bus_work(c, w);
    return c.reads == w.reads && c.writes == w.writes;
}

// A plan file: one line per board session, "key reads writes identify blank
// verify E p... P (bytes polls)...", E the sectors erased and P the runs.
inline void write_bus_work(std::FILE* f, const char* key, const BusWork& w) {
    std::fprintf(f, "%s %llu %llu %u %u %u %zu", key, static_cast<unsigned long long>(w.reads),
                 static_cast<unsigned long long>(w.writes), w.identify_reads, w.blank_reads, w.verify_reads,
                 w.erase_polls.size());
    for (std::uint32_t p : w.erase_polls)
        std::fprintf(f, " %u", p);
    std::fprintf(f, " %zu", w.program_polls.size());
    for (auto [bytes, polls] : w.program_polls)
        std::fprintf(f, " %u %u", bytes, polls);
    std::fputc('\n', f);
}

// The next session of a plan file; false at its end or on a line that is
// not one.
inline bool read_bus_work(std::FILE* f, BusWork* w) {
    char key[64];
    unsigned long long reads = 0, writes = 0;
    std::size_t n = 0;
    *w = BusWork{};
    if (std::fscanf(f, "%63s %llu %llu %u %u %u %zu", key, &reads, &writes, &w->identify_reads, &w->blank_reads,
                    &w->verify_reads, &n) != 7 ||
        n > am29f040::SECTOR_COUNT)
        return false;
    w->reads = reads;
    w->writes = writes;
    w->erase_polls.resize(n);
    for (std::uint32_t& p : w->erase_polls)
        if (std::fscanf(f, "%u", &p) != 1)
            return false;
    if (std::fscanf(f, "%zu", &n) != 1 || n > am29f040::CHIP_SIZE)
        return false;
    w->program_polls.resize(n);
    std::uint64_t bytes = 0;
    for (auto& [b, polls] : w->program_polls) {
        if (std::fscanf(f, "%u %u", &b, &polls) != 2)
            return false;
        bytes += b;
    }
    return bytes <= am29f040::CHIP_SIZE && w->blank_reads <= am29f040::CHIP_SIZE &&
           w->verify_reads <= am29f040::CHIP_SIZE && w->identify_reads <= 4;
}

} // namespace bench
