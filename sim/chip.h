// The Am29F040 flash chip of one board, as the bus sees it: a command state
// machine over the board's 512 KiB array, with the chip's status reads while
// an embedded program or erase runs, timed on the virtual clock, and the
// faults a machine description can inject.
//
// Not modelled: erase suspend and resume (the program never sends them; the
// chip takes 0xB0 as an unknown command), the hardware reset pin, power-up
// and write-pulse timing, and wear (the endurance limit).
#pragma once

#include "hardware/am29f040.h"
#include "sim/bus.h"
#include "sim/clock.h"
#include "sim/machine.h"

#include <cstdint>
#include <span>
#include <vector>

namespace sim {

// An embedded operation that changes the chip's array: an erase of sectors,
// or the programming of one byte.
struct ChipOperation {
    bool erase = false;
    std::uint8_t sectors = 0; // erase: bit n for sector n
    std::uint32_t offset = 0; // program: the byte's offset
    std::uint8_t data = 0;    // program: the byte written
};

// Told of every operation that changes the array: begun before any cell
// changes, ended once the cells hold the result. A machine folder keeps the
// operation in progress, so that a run killed in between leaves it to the
// next (sim/power_cut.h).
class OperationLog {
public:
    virtual ~OperationLog() = default;
    virtual void begun(const ChipOperation& op) = 0;
    virtual void ended() = 0;
};

class Chip final : public BusDevice {
public:
    // A chip over array (exactly am29f040::CHIP_SIZE bytes, owned by the
    // machine); throws std::invalid_argument for any other size. log, when
    // given, outlives the chip.
    Chip(std::span<std::uint8_t> array, const ChipConfig& config, Timing timing, OperationLog* log = nullptr);

    // A read cycle: array data, an autoselect code or a status byte.
    std::uint8_t read(std::uint64_t offset) override {
        std::uint64_t ns = 0;
        std::uint8_t v = read(offset, ns);
        clock().advance(ns);
        return v;
    }
    // The same read cycle, adding the time it stands for to ns instead of
    // advancing the clock: a caller that adds times of its own advances the
    // clock once.
    std::uint8_t read(std::uint64_t offset, std::uint64_t& ns) {
        // Reading array data with nothing to settle and no fault to apply:
        // a verification's half million reads take this path.
        if (reads_array_) [[likely]]
            return array_[offset % am29f040::CHIP_SIZE];
        return read_cycle(static_cast<std::uint32_t>(offset % am29f040::CHIP_SIZE), ns);
    }
    // A write cycle: one cycle of a command sequence, or ignored while busy.
    void write(std::uint64_t offset, std::uint8_t value) override;

private:
    enum class Mode {
        read_array,
        autoselect,
        programming,
        erase_window, // sector erase accepted, more sectors may be added (DQ3 = 0)
        erasing,
        error,        // an operation exceeded the chip's limit: DQ5 until reset
    };
    // Write cycles of the command sequence in progress.
    enum class Cycle {
        none,
        unlocked1,       // 0xAA at 0x5555
        unlocked2,       // then 0x55 at 0x2AAA
        program_setup,   // then 0xA0: the next write is the data
        erase_setup,     // then 0x80: a second unlock follows
        erase_unlocked1,
        erase_unlocked2,
    };
    // How the operation in progress ends.
    enum class Outcome {
        completes,
        silently_fails, // reports success, the cell keeps a stale value
        leaves_array,   // protected target: status for a while, nothing changed
        exceeds_limit,  // DQ5
        hangs,          // never ends, no DQ5
    };
    struct FaultState {
        ChipFault fault;
        int struck = 0;
        bool healed = false;
    };

    // The one way back to reading array data with no sequence in progress.
    void reset();
    // Brings the operation in progress up to the virtual clock; called only
    // once the clock has reached next_event_at_.
    void settle();
    // Works out what follows from the state: the next event's time, the
    // status byte, whether a read is plain array data. Called after every
    // change of state.
    void refresh();
    // A read cycle that is not plain array data.
    std::uint8_t read_cycle(std::uint32_t offset, std::uint64_t& ns);
    // One write cycle while the chip is not busy.
    void decode(std::uint32_t offset, std::uint8_t value);
    void start_program(std::uint32_t offset, std::uint8_t data);
    void start_erase(std::uint64_t at);
    void finish();
    // Whether fault f strikes the operation starting now; counts the strike.
    static bool strikes(FaultState& f);

    std::uint8_t array_read(std::uint32_t offset) const;
    std::uint8_t autoselect_read(std::uint32_t offset) const;
    std::uint8_t status() { return static_cast<std::uint8_t>(status_ | toggle_bit()); }
    std::uint8_t data_poll_bit() const;  // DQ7
    std::uint8_t toggle_bit();           // DQ6, flips on every status read
    std::uint8_t time_limit_bit() const; // DQ5
    std::uint8_t erase_timer_bit() const; // DQ3

    std::span<std::uint8_t> array_;
    OperationLog* log_;
    std::uint8_t protected_sectors_;
    bool zero_to_one_sets_dq5_;
    Timing timing_;
    std::vector<FaultState> faults_;

    Mode mode_ = Mode::read_array;
    Cycle cycle_ = Cycle::none;
    bool toggle_ = false;

    // The operation in progress (programming, erase_window, erasing, error).
    bool op_erase_ = false;
    std::uint32_t op_offset_ = 0;   // program target
    std::uint8_t op_data_ = 0;      // byte being programmed
    bool op_writes_cell_ = true;    // false: a fault keeps the old byte
    std::uint8_t op_sectors_ = 0;   // sectors selected for erase
    std::uint8_t op_failing_ = 0;   // of those, the ones that will not erase
    Outcome outcome_ = Outcome::completes;
    std::uint64_t window_closes_at_ = 0;
    std::uint64_t ends_at_ = 0;
    std::uint64_t fast_step_ = 0;   // fast timing: clock advance per busy read
    // A silent failure: the next read still reports the byte as written, so
    // data polling sees success; reads after it show the stored byte.
    bool report_written_ = false;

    // Worked out by refresh(). When the state next changes without a write:
    // the erase window closes or the operation ends; NEVER while idle, in
    // error or hung.
    static constexpr std::uint64_t NEVER = ~std::uint64_t{0};
    std::uint64_t next_event_at_ = NEVER;
    std::uint8_t status_ = 0;   // DQ7, DQ5 and DQ3 of a status read; DQ6 toggles on top
    bool reads_array_ = true;   // a read is the array's byte: no status, code, report or stuck bit
    bool stuck_bits_ = false;   // a stuck-bits fault shows on reads (until it heals)
};

} // namespace sim
