// The MMU's tables of a running machine: its windows and the accessors'
// translation lookaside buffers. Held by value in the running machine
// (sim/running_machine.h), so that the accessors' hit path reaches them at
// an address the link fixes; the MMU's code is sim/mmu.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class BusDevice;
class BoardProm;
class WindowTarget;
class TranslatedWindow;

// Per host page of a board mapping, the device behind it and how a host
// address turns into that device's offset (offset = address - delta). Page 0
// (never a window's) marks an empty entry, so that zeroed memory is an empty
// buffer.
struct TlbEntry {
    std::uintptr_t page = 0;
    BusDevice* device = nullptr;
    BoardProm* prom = nullptr; // device, when it is a board's PROM: its cycle inline
    std::uintptr_t delta = 0;
};

// A range of host addresses whose accesses reach target.
struct Window {
    const unsigned char* base;
    std::size_t len;
    WindowTarget* target;
    TranslatedWindow* translated; // target, when it is one: its steps inline

    bool holds(const unsigned char* addr) const { return addr >= base && addr < base + len; }
};

struct MmuTables {
    static constexpr std::size_t TLB_ENTRIES = 128; // both windows of a board: 2 x 64 pages

    MmuTables() = default;
    MmuTables(const MmuTables&) = delete;
    MmuTables& operator=(const MmuTables&) = delete;
    // Leaves the buffers empty, so that an access made with no machine
    // running finds no translation of the machine that was.
    ~MmuTables() { flush(); }

    // Empties both buffers, for the bus epoch now.
    void flush(std::uint64_t epoch = 0) {
        for (TlbEntry& e : read_tlb)
            e = TlbEntry{};
        for (TlbEntry& e : write_tlb)
            e = TlbEntry{};
        tlb_epoch = epoch;
    }

    // One buffer for reads, one for writes (read-only mappings never enter
    // it, so their stores take the slow path to the fault). Emptied whenever
    // a window comes or goes, a mapping routes its pages again, or the bus
    // changes.
    TlbEntry read_tlb[TLB_ENTRIES] = {};
    TlbEntry write_tlb[TLB_ENTRIES] = {};
    std::uint64_t tlb_epoch = 0;

    // The program has at most a handful of windows: a flat list, searched in turn.
    std::vector<Window> windows;
    // The two windows hit last. A board update alternates between its write
    // window (command cycles) and its read window (status polls) millions of
    // times, so both must stay at hand; the list is searched only on a miss,
    // and a miss replaces the entry that was filled longer ago.
    Window recent[2] = {};
    int older = 0;
};

} // namespace sim
