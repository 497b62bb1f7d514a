// A board's PROM on the bus: its Am29F040 behind the board's write enable,
// and the pace of polling loops in fast timing.
#pragma once

#include "hardware/am29f040.h"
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
// returning its stored bytes. The enable is read at every cycle; the
// machine's PROM list stays as booted until halt, so the reference holds.
class BoardProm final : public BusDevice {
public:
    BoardProm(const Prom& prom, Timing timing)
        : prom_(prom), log_(operation_log(prom)), chip_(prom.storage, prom.chip, timing, log_.get()),
          fast_(timing == Timing::fast) {}

    std::uint8_t read(std::uint64_t offset) override { return cycle_read(offset, 0); }
    void write(std::uint64_t offset, std::uint8_t value) override { cycle_write(offset, value); }

    // The same cycles, for a caller that knows it holds a BoardProm (the
    // MMU's cached step): no virtual call, and a read that takes ns of bus
    // time advances the clock once, by that and what it stands for. The
    // pace of a polling loop depends only on the addresses read, so it is
    // worked out first and the chip's answer ends the cycle.
    [[gnu::always_inline]] std::uint8_t cycle_read(std::uint64_t offset, std::uint64_t ns) {
        if (fast_)
            pace_poll(offset, ns);
        return chip_.timed_read(offset, ns);
    }
    [[gnu::always_inline]] void cycle_write(std::uint64_t offset, std::uint8_t value) {
        poll_offset_ = NO_POLL;
        if (prom_.write_enabled)
            chip_.write(offset, value);
    }

private:
    // Fast timing: reads of one address with no write between them are a
    // polling loop, and each such read stands for twice the time of the one
    // before (from one bus cycle up to POLL_STEP_MAX_NS). A loop that polls a
    // chip which never answers (a write-protected board's) then runs even an
    // erase's 16 s limit out in a few hundred reads instead of a hundred
    // million; a loop over changing addresses (a verification) pays one bus
    // cycle a byte, as ever.
    static constexpr std::uint64_t POLL_STEP_MAX_NS = 50'000'000;
    static constexpr std::uint64_t NO_POLL = ~std::uint64_t{0}; // no read since the last write
    void pace_poll(std::uint64_t offset, std::uint64_t& ns) {
        if (offset == poll_offset_) {
            ns += poll_step_;
            poll_step_ = poll_step_ * 2 < POLL_STEP_MAX_NS ? poll_step_ * 2 : POLL_STEP_MAX_NS;
        } else {
            poll_step_ = am29f040::BUS_CYCLE_NS;
            poll_offset_ = offset;
        }
    }

    const Prom& prom_;
    std::unique_ptr<OperationLog> log_; // the operation in progress, power cuts
    Chip chip_;
    bool fast_;
    std::uint64_t poll_offset_ = NO_POLL; // the polling loop's address
    std::uint64_t poll_step_ = 0;         // what its next read stands for beyond a bus cycle
};

} // namespace sim
