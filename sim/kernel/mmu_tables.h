// The MMU's tables of a running machine: its windows, and the accessors'
// translation lookaside buffers, which the program's inline accessors read
// (platform/sim_flash.h: their layout, and the buffers' place, kvh_sim_tlb,
// at an address the link fixes). The windows are held by value in the
// running machine (sim/running_machine.h), which the MMU's C entry points
// reach through MmuTables::running(); the buffers are the process's,
// as a processor's are, and hold nothing while no machine runs. The MMU's
// code is sim/kernel/mmu.cpp.
#pragma once

#include "platform/sim_flash.h"
#include "sim/board/bus.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class BusDevice;
class BoardProm;
class WindowTarget;
class TranslatedWindow;

// A range of host addresses whose accesses reach target.
struct Window {
    const unsigned char* base;
    std::size_t len;
    WindowTarget* target;
    TranslatedWindow* translated; // target, when it is one: its steps inline

    bool holds(const unsigned char* addr) const { return addr >= base && addr < base + len; }
};

// Empties both translation buffers: every access finds its window again.
// Called whenever a window comes or goes, a mapping routes its pages again,
// or the bus changes (bus_changed()).
void flush_tlb();

struct MmuTables final : BusListener {
    // The tables over bus, told of its changes.
    explicit MmuTables(Bus& bus) : bus_(bus) {
        bus.listen(this);
        running_ = this;
    }
    MmuTables(const MmuTables&) = delete;
    MmuTables& operator=(const MmuTables&) = delete;
    // Leaves the buffers empty, so that an access made with no machine
    // running finds no translation of the machine that was.
    ~MmuTables() {
        running_ = nullptr;
        bus_.listen(nullptr);
        flush_tlb();
    }
    // A device came or went: no translation taken before holds.
    void bus_changed() override { flush_tlb(); }
    // The bus the windows' pages are routed on.
    Bus& bus() const { return bus_; }
    // The running machine's tables, for the accessors' C entry points,
    // which have no other way in; null while no machine runs.
    static MmuTables* running() { return running_; }

    // The program has at most a handful of windows: a flat list, searched in turn.
    std::vector<Window> windows;
    // The two windows hit last. A board update alternates between its write
    // window (command cycles) and its read window (status polls) millions of
    // times, so both must stay at hand; the list is searched only on a miss,
    // and a miss replaces the entry that was filled longer ago.
    Window recent[2] = {};
    int older = 0;

private:
    Bus& bus_;
    static constinit inline MmuTables* running_ = nullptr;
};

} // namespace sim
