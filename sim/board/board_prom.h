// A board's PROM on the bus: its Am29F040 behind the board's write enable,
// and the pace of polling loops in fast timing.
#pragma once

#include "hardware/am29f040.h"
#include "platform/sim_flash.h"
#include "sim/board/bus.h"
#include "sim/board/chip.h"
#include "sim/board/clock.h"
#include "sim/board/power_cut.h"
#include "sim/description/machine.h"

#include <cstdint>
#include <memory>

namespace sim {

// A board's PROM as the bus reaches it: behind the board's write enable.
// With the enable off no write cycle reaches the chip, which goes on
// returning its stored bytes. The enable is read at every write cycle; the
// machine's PROM list stays as booted until halt, so the reference holds.
//
// Two ways in. The accessors read the chip's array from memory while the
// chip serves them there (fast_reads(): while the chip reads array data,
// a read of another offset than the last); every other cycle comes here,
// to the board's gate and pacing and the chip's state machine, which keeps
// the reads from memory on or off as its state changes. The accessors'
// buffer tells a board's page from any other device's by its slot's base,
// so the inline cycles below are the hit path's own (platform/sim_flash.h,
// sim/kernel/mmu.cpp).
class BoardProm final : public BusDevice {
public:
    BoardProm(const Prom& prom, Timing timing)
        : prom_(prom), log_(operation_log(prom)), chip_(prom.storage, prom.chip, timing, log_.get()),
          fast_(timing == Timing::fast) {
        chip_.serve_array_reads(&reads_.array);
    }

    std::uint8_t read(std::uint64_t offset) override { return answer(offset, 0); }
    void write(std::uint64_t offset, std::uint8_t value) override { cycle_write(offset, value); }

    // The same cycles, for a caller that knows it holds a BoardProm (the
    // MMU's cached step): no virtual call. A read is one bus cycle, its time
    // charged with what the read stands for besides, once; a write's bus
    // cycle the caller counts.
    [[gnu::always_inline]] std::uint8_t cycle_read(std::uint64_t offset) {
        return answer(offset, VirtualClock::CYCLE_NS);
    }
    [[gnu::always_inline]] void cycle_write(std::uint64_t offset, std::uint8_t value) {
        reads_.last = KVH_SIM_NO_OFFSET; // no polling loop goes on over a write
        if (prom_.write_enabled)
            chip_.write(offset, value);
    }
    // cycle_write() of a cycle that takes one step (the gate closed, or
    // Chip::write_in_one_step()): taken, true; else nothing done but what
    // cycle_write() does again, false.
    [[gnu::always_inline]] bool write_in_one_step(std::uint64_t offset, std::uint8_t value) {
        reads_.last = KVH_SIM_NO_OFFSET;
        return !prom_.write_enabled || chip_.write_in_one_step(offset, value);
    }

    // Where the accessors find this PROM's reads from memory
    // (platform/sim_flash.h); as long as the board lives.
    kvh_sim_fast_reads* fast_reads() { return &reads_; }

private:
    // A read that takes ns of time: the pace of a polling loop depends only
    // on the addresses read, so it is worked out first, and the chip's
    // answer, which advances the clock by both, ends the cycle.
    [[gnu::always_inline]] std::uint8_t answer(std::uint64_t offset, std::uint64_t ns) {
        pace_poll(offset, ns);
        return chip_.timed_read(offset, ns);
    }

    // Fast timing: reads of one address with no write between them are a
    // polling loop, and each such read stands for twice the time of the one
    // before (from one bus cycle up to POLL_STEP_MAX_NS). A loop that polls a
    // chip which never answers (a write-protected board's) then runs even an
    // erase's 16 s limit out in a few hundred reads instead of a hundred
    // million; a loop over changing addresses (a verification) pays one bus
    // cycle a byte, as ever. The offset read last and the step are
    // reads_.last and reads_.step, which a read from memory (never the
    // second of a loop) starts afresh as this does; data-sheet timing keeps
    // them too, for the reads from memory, and adds nothing.
    static constexpr std::uint32_t POLL_STEP_MAX_NS = 50'000'000;
    [[gnu::always_inline]] void pace_poll(std::uint64_t offset, std::uint64_t& ns) {
        auto o = static_cast<std::uint32_t>(offset);
        if (o != reads_.last) {
            reads_.last = o;
            reads_.step = am29f040::BUS_CYCLE_NS;
        } else if (fast_) {
            std::uint32_t step = reads_.step;
            ns += step;
            if (step < POLL_STEP_MAX_NS / 2) [[likely]]
                reads_.step = step * 2;
            else
                reads_.step = POLL_STEP_MAX_NS;
        }
    }

    const Prom& prom_;
    std::unique_ptr<OperationLog> log_; // the operation in progress, power cuts
    Chip chip_;
    bool fast_;
    kvh_sim_fast_reads reads_ = {nullptr, KVH_SIM_NO_OFFSET, 0}; // the chip's reads from memory, and the pace
};

} // namespace sim
