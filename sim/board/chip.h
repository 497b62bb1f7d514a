// The Am29F040 flash chip of one board, as the bus sees it: a command state
// machine over the board's 512 KiB array, with the chip's status reads while
// an embedded program or erase runs, timed on the virtual clock, and the
// faults a machine description can inject.
//
// The state machine is Chip's own, cycle by cycle (read_cycle(),
// write_cycle(), decode_command(), settle() and what they call). Beside it,
// named, the fast paths that serve the common states in one step each:
//   - a read while reading array data with nothing to report or fault
//     (read_array, no silent failure to report, no stuck bits): the
//     accessors read the array from memory (serve_array_reads(),
//     platform/sim_flash.h), and timed_read() serves the rest;
//   - a status read before the operation's next event (programming,
//     erase_window, erasing, error), in timed_read();
//   - the read that finds an inline program ended (programming, quiet), in
//     timed_read();
//   - while reading array data or codes (read_array, autoselect): a
//     command cycle that leads on by ADVANCES at its very address, and the
//     data cycle of a plain program (start_plain_program()), in
//     write_in_one_step().
// Each tests one value the phase keeps for it (Phase: lead(),
// status_until(), reads_array(), finishes_quietly()), worked out again
// whenever the state changes.
//
// Not modelled: erase suspend and resume (the program never sends them; the
// chip takes 0xB0 as an unknown command), the hardware reset pin, power-up
// and write-pulse timing, and wear (the endurance limit).
#pragma once

#include "hardware/am29f040.h"
#include "platform/sim_flash.h"
#include "sim/board/bus.h"
#include "sim/board/clock.h"
#include "sim/description/machine.h"

#include <cstdint>
#include <iterator>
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
// next (sim/board/power_cut.h).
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
    // Where its reads from memory are kept points into it (serve_array_reads()).
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    // A read cycle: array data, an autoselect code or a status byte.
    std::uint8_t read(std::uint64_t offset) override { return timed_read(offset, 0); }
    // Keeps *to at the chip's array while a read is the array's byte and
    // nothing else (no status, code, report or stuck bit, no state a read
    // would change), null otherwise: the reads a board lets the accessors
    // make from memory (kvh_sim_fast_reads). to outlives the chip.
    void serve_array_reads(const unsigned char** to) { phase_.serve(to, array_.data()); }
    // The same read cycle for a caller whose cycle stands for ns of time
    // (its bus cycle, a paced polling loop's share): the clock advances
    // once, by that and what the read itself stands for, after the chip has
    // answered at the time the cycle began.
    [[gnu::always_inline]] std::uint8_t timed_read(std::uint64_t offset, std::uint64_t ns) {
        // A status read before the operation's next event: the byte is
        // ready, only DQ6 toggles. A polling loop's reads take this path.
        if (clock().now() < phase_.status_until()) [[likely]] {
            std::uint8_t v = status_read(ns);
            clock().advance(ns);
            return v;
        }
        // Reading array data with nothing to settle and no fault to apply:
        // the reads the accessors do not make from memory (a polling loop's
        // over array data, a caller of the bus or the chip itself).
        if (phase_.reads_array()) {
            clock().advance(ns);
            return array_[offset % am29f040::CHIP_SIZE];
        }
        // The read that finds a byte's program ended, with nothing to tell
        // but the cell: the polling loop's last read, array data again.
        if (phase_.finishes_quietly()) [[likely]] {
            const std::uint8_t* array = array_.data(); // the cell's store may alias array_
            finish_quietly();
            clock().advance(ns);
            return array[offset % am29f040::CHIP_SIZE];
        }
        return read_cycle(static_cast<std::uint32_t>(offset % am29f040::CHIP_SIZE), ns);
    }
    // A write cycle: one cycle of a command sequence, or ignored while busy.
    [[gnu::always_inline]] void write(std::uint64_t offset, std::uint8_t value) override {
        if (write_in_one_step(offset, value)) [[likely]]
            return;
        std::uint32_t o = static_cast<std::uint32_t>(offset % am29f040::CHIP_SIZE);
        // A command cycle to an idle chip: every cycle of a command sequence.
        // (An idle chip has no event to come, so no clock to look at.)
        if (phase_.decodes_commands())
            decode(o, value);
        else
            write_cycle(o, value);
    }
    // The write cycles a chip reading array data or codes takes in one
    // step, with no call: a command cycle that leads on by ADVANCES, at the
    // very address it names (any other that fits on A14..A0 decode()
    // takes), and the data cycle of a plain program (start_plain_program()).
    // Taken: true; any other cycle: nothing done, false, for write() to
    // decode.
    [[gnu::always_inline]] bool write_in_one_step(std::uint64_t offset, std::uint8_t value) {
        const Advance& lead = phase_.lead();
        // (The bus routes a chip's 512 KiB only: the offset fits 32 bits.)
        if (static_cast<std::uint32_t>(offset) != lead.addr || value != lead.data) [[unlikely]]
            return starts_plain_program(lead.data_cycle, offset, value);
        phase_.advance(lead);
        return true;
    }

private:
    // write_in_one_step() of a write that does not lead on: the data cycle
    // of a plain program, started; any other, nothing done, false.
    // data_cycle: the write is a program's data (Advance::data_cycle).
    [[gnu::always_inline]] bool starts_plain_program(bool data_cycle, std::uint64_t offset, std::uint8_t value) {
        std::uint32_t o = static_cast<std::uint32_t>(offset % am29f040::CHIP_SIZE);
        if (!data_cycle || !programs_plainly(o, value)) [[unlikely]]
            return false;
        start_plain_program(o, value);
        return true;
    }

    enum class Mode : std::uint8_t {
        read_array,
        autoselect,
        programming,
        erase_window, // sector erase accepted, more sectors may be added (DQ3 = 0)
        erasing,
        error, // an operation exceeded the chip's limit: DQ5 until reset
    };
    // Write cycles of the command sequence in progress.
    enum class Cycle : std::uint8_t {
        none,
        unlocked1,     // 0xAA at 0x5555
        unlocked2,     // then 0x55 at 0x2AAA
        program_setup, // then 0xA0: the next write is the data
        erase_setup,   // then 0x80: a second unlock follows
        erase_unlocked1,
        erase_unlocked2,
    };
    // The original part decodes the command addresses on A14..A0 (0x5555,
    // 0x2AAA with A18..A15 free); the B revision's 11 bits are a subset.
    static constexpr std::uint32_t COMMAND_ADDR_MASK = 0x7FFF;
    // The one cycle that leads on from each: the unlock cycles, and the
    // program command after them. The other commands (erase setup,
    // autoselect, sector and chip erase, reset) are decode_command()'s.
    struct Advance {
        std::uint32_t addr; // on A14..A0; NO_ADVANCE where none leads on
        std::uint8_t data;
        bool data_cycle;     // the cycle reached is a program's setup: the next write is the data
        Cycle next;          // the cycle reached by this one
        const Advance* then; // ADVANCES[next]
    };
    static constexpr std::uint32_t NO_ADVANCE = ~std::uint32_t{0};
    // By the cycle reached (below the class: each row names the next).
    static const Advance ADVANCES[7];
    // What leads on while the chip takes no command (busy, in the erase
    // window or in error): nothing.
    static const Advance NO_LEAD;
    // Each row's then is the row of the cycle it reaches, and every cycle
    // has its row (checked where the chip is made, chip.cpp).
    static constexpr bool advances_lead_on();
    // How the operation in progress ends.
    enum class Outcome : std::uint8_t {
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
    // once the clock has reached the next event.
    [[gnu::noinline]] void settle();
    // timed_read() of a cycle that is neither plain array data nor a status
    // read before the next event.
    [[gnu::noinline]] std::uint8_t read_cycle(std::uint32_t offset, std::uint64_t ns);
    // What a read of offset answers in the state the chip is in, adding
    // what a status read stands for to ns.
    std::uint8_t answer(std::uint32_t offset, std::uint64_t& ns);
    // A status read: the status byte with DQ6 toggled; in fast timing, a
    // busy read stands for a share of the operation's time, added to ns.
    std::uint8_t status_read(std::uint64_t& ns) {
        ns += phase_.busy_read_ns();
        return status();
    }
    // One write cycle while the chip reads array data or autoselect codes:
    // the next cycle of a command sequence.
    void decode(std::uint32_t offset, std::uint8_t value);
    // decode() of a cycle that does not lead on by ADVANCES: another command,
    // a reset, or one that does not fit the sequence.
    [[gnu::noinline]] void decode_command(std::uint32_t offset, std::uint8_t value);
    // Any other write cycle: the operation in progress settled where the
    // clock has reached its next event, then the cycle as the state takes it
    // (ignored while busy, an added sector in the erase window, a reset).
    [[gnu::noinline]] void write_cycle(std::uint32_t offset, std::uint8_t value);
    // The data cycle of a program command: a chip with no fault, no log
    // and no protected sector programs a byte that only clears bits inline.
    void start_program(std::uint32_t offset, std::uint8_t data);
    // Whether a program of data at offset is such a plain one.
    bool programs_plainly(std::uint32_t offset, std::uint8_t data) const {
        return plain_ && (array_[offset] & data) == data;
    }
    // Starts a plain program: the cell written when it ends, nothing to tell.
    void start_plain_program(std::uint32_t offset, std::uint8_t data);
    // Every other program: protection, faults, bits to set, the log.
    [[gnu::noinline]] void start_program_rare(std::uint32_t offset, std::uint8_t data);
    // Ends a program started inline: the cell written, array data again.
    void finish_quietly();
    // What a program does once the faults that strike it are applied.
    struct ProgramFate {
        Outcome outcome;
        bool writes_cell = true;
        double factor = 1.0; // of the typical time
    };
    // Starts the program of data at offset as fate says.
    void begin_program(std::uint32_t offset, std::uint8_t data, bool is_protected, ProgramFate fate);
    // The faults that strike a program of offset, applied to fate.
    [[gnu::noinline]] ProgramFate program_faults(std::uint32_t offset, bool is_protected, ProgramFate fate);
    [[gnu::noinline]] void open_erase_window(std::uint32_t offset);
    [[gnu::noinline]] void enter_autoselect();
    [[gnu::noinline]] void start_chip_erase();
    void start_erase(std::uint64_t at);
    void finish();
    // Whether fault f strikes the operation starting now; counts the strike.
    static bool strikes(FaultState& f);

    std::uint8_t array_read(std::uint32_t offset) const;
    std::uint8_t autoselect_read(std::uint32_t offset) const;
    std::uint8_t status() { return phase_.status_read(); }

    std::span<std::uint8_t> array_;
    OperationLog* log_;
    std::uint8_t protected_sectors_;
    bool zero_to_one_sets_dq5_;
    std::vector<FaultState> faults_;
    // No fault, no log, no protected sector: a program's start and end have
    // only the cell to look at.
    bool plain_;

    // The operation in progress (programming, erase_window, erasing, error),
    // besides what the phase holds.
    std::uint32_t op_offset_ = 0; // program target
    bool op_writes_cell_ = true;  // false: a fault keeps the old byte
    std::uint8_t op_sectors_ = 0; // sectors selected for erase
    std::uint8_t op_failing_ = 0; // of those, the ones that will not erase

    // What the hot paths' values follow from.
    struct State {
        // (The one-byte fields first, those a program's start sets to constants together.)
        Mode mode = Mode::read_array;
        Cycle cycle = Cycle::none; // of the command sequence in progress; none but while reading data or codes
        bool op_erase = false;     // the operation in progress is an erase
        Outcome outcome = Outcome::completes;
        // The program was started inline: it ends with its cell written and
        // nothing to tell (no log, no fault).
        bool quiet = false;
        std::uint8_t op_data = 0; // byte being programmed
        // A silent failure: the next read still reports the byte as written, so
        // data polling sees success; reads after it show the stored byte.
        bool report_written = false;
        bool stuck_bits = false; // a stuck-bits fault shows on reads (until it heals)
        std::uint64_t window_closes_at = 0;
        std::uint64_t ends_at = 0;
        std::uint64_t fast_step = 0; // fast timing: clock advance per busy read
    };
    static constexpr std::uint64_t NEVER = ~std::uint64_t{0};
    // The state and the values the fast paths test, which follow from it.
    // The state changes only through change(), which works the values out
    // again, and advance(), which moves on by one command cycle and sets
    // the one value that follows from the cycle: none can go stale.
    class Phase {
    public:
        explicit Phase(bool fast) : fast_mask_(fast ? ~std::uint64_t{0} : 0) { derive(); }
        const State& state() const { return s_; }
        // Applies edit to the state, then works out the values; inline, so
        // that each caller's copy folds the state it sets.
        template <class Edit>
        [[gnu::always_inline]] void change(Edit edit) {
            edit(s_);
            derive();
        }
        // The command cycle that leads on from the cycle reached, while
        // the chip reads array data or codes; NO_LEAD otherwise.
        const Advance& lead() const { return *lead_; }
        // The write lead() names was made: the next cycle reached.
        void advance(const Advance& lead) {
            s_.cycle = lead.next;
            lead_ = lead.then;
        }
        // When the state next changes without a write: the erase window
        // closes or the operation ends; NEVER while idle, in error or hung.
        [[gnu::always_inline]] std::uint64_t next_event_at() const {
            bool running = s_.mode == Mode::programming || s_.mode == Mode::erasing;
            return s_.mode == Mode::erase_window             ? s_.window_closes_at
                   : running && s_.outcome != Outcome::hangs ? s_.ends_at
                                                             : NEVER;
        }
        // A status read: DQ7, DQ5 and DQ3, and DQ6 flipped from the last
        // status read's.
        std::uint8_t status_read() {
            shown_ ^= am29f040::DQ6_TOGGLE;
            return static_cast<std::uint8_t>(shown_);
        }
        // A read is the array's byte: no status, code, report or stuck bit.
        bool reads_array() const { return reads_array_; }
        // A read is a status read (busy, erase window, error).
        bool reads_status() const { return !decodes_commands(); }
        // Until when a read is a status read with nothing to settle: the
        // next event while reads_status(), else 0 (never).
        std::uint64_t status_until() const { return status_until_; }
        // A write is a command cycle (reading array data or codes).
        bool decodes_commands() const { return s_.mode == Mode::read_array || s_.mode == Mode::autoselect; }
        // What a status read stands for: fast timing's share while busy.
        std::uint64_t busy_read_ns() const { return busy_read_ns_; }
        // A program started inline runs: once the clock reaches its end,
        // finish_quietly() ends it.
        bool finishes_quietly() const { return finishes_quietly_; }
        // Where the reads from memory are kept (serve_array_reads()).
        void serve(const unsigned char** to, const unsigned char* array) {
            to_ = to;
            array_ = array;
            derive();
        }

    private:
        [[gnu::always_inline]] void derive() {
            using namespace am29f040;
            bool decodes = decodes_commands();
            lead_ = decodes ? &ADVANCES[static_cast<std::size_t>(s_.cycle)] : &NO_LEAD;
            status_until_ = decodes ? 0 : next_event_at();
            // Fast timing: each busy status read stands for a third of the
            // operation's typical time, so it ends after a few reads and a
            // hung chip runs a caller's time limit out in a few dozen.
            bool busy = s_.mode == Mode::programming || s_.mode == Mode::erasing || s_.mode == Mode::erase_window;
            busy_read_ns_ = busy ? s_.fast_step & fast_mask_ : 0;
            // DQ7: programming, the complement of the data's bit 7; erasing,
            // 0, the complement of erased data. DQ5: an operation exceeded
            // the chip's limit. DQ3: the sector-erase window has closed.
            // Only a status read shows them: a chip reading data or codes
            // keeps just DQ6.
            if (!decodes) {
                std::uint32_t dq7 = s_.op_erase ? 0 : ~std::uint32_t{s_.op_data} & DQ7_DATA_POLL;
                std::uint32_t dq5 = s_.mode == Mode::error ? DQ5_TIME_LIMIT : 0;
                std::uint32_t dq3 = s_.op_erase && s_.mode != Mode::erase_window ? DQ3_ERASE_TIMER : 0;
                shown_ = dq7 | dq5 | dq3 | (shown_ & DQ6_TOGGLE);
            }
            reads_array_ = s_.mode == Mode::read_array && !s_.report_written && !s_.stuck_bits;
            finishes_quietly_ = s_.mode == Mode::programming && s_.quiet;
            *to_ = reads_array_ ? array_ : nullptr;
        }

        State s_;
        std::uint64_t fast_mask_; // all ones in fast timing, else 0
        bool reads_array_ = true;
        bool finishes_quietly_ = false;
        std::uint32_t shown_ = 0; // the status bits, and DQ6 as the last status read showed it
        const Advance* lead_ = &ADVANCES[0];
        std::uint64_t status_until_ = 0;
        std::uint64_t busy_read_ns_ = 0;
        // Where the reads from memory are kept: nobody's until serve().
        const unsigned char* unserved_ = nullptr;
        const unsigned char** to_ = &unserved_;
        const unsigned char* array_ = nullptr;
    };
    const State& st() const { return phase_.state(); }
    Phase phase_;
};

inline constexpr Chip::Advance Chip::ADVANCES[7] = {
    // none
    {am29f040::UNLOCK1_ADDR, am29f040::UNLOCK1_DATA, false, Cycle::unlocked1, &ADVANCES[1]},
    // unlocked1
    {am29f040::UNLOCK2_ADDR, am29f040::UNLOCK2_DATA, false, Cycle::unlocked2, &ADVANCES[2]},
    // unlocked2
    {am29f040::COMMAND_ADDR, am29f040::CMD_PROGRAM, false, Cycle::program_setup, &ADVANCES[3]},
    // program_setup: the data cycle
    {NO_ADVANCE, 0, true, Cycle::none, &ADVANCES[0]},
    // erase_setup
    {am29f040::UNLOCK1_ADDR, am29f040::UNLOCK1_DATA, false, Cycle::erase_unlocked1, &ADVANCES[5]},
    // erase_unlocked1
    {am29f040::UNLOCK2_ADDR, am29f040::UNLOCK2_DATA, false, Cycle::erase_unlocked2, &ADVANCES[6]},
    // erase_unlocked2
    {NO_ADVANCE, 0, false, Cycle::none, &ADVANCES[0]},
};
inline constexpr Chip::Advance Chip::NO_LEAD = {NO_ADVANCE, 0, false, Cycle::none, &NO_LEAD};

constexpr bool Chip::advances_lead_on() {
    for (const Advance& a : ADVANCES)
        if (a.then != &ADVANCES[static_cast<std::size_t>(a.next)])
            return false;
    return std::size(ADVANCES) == static_cast<std::size_t>(Cycle::erase_unlocked2) + 1;
}
[[gnu::always_inline]] inline void Chip::reset() {
    phase_.change([](State& s) {
        s.mode = Mode::read_array;
        s.cycle = Cycle::none;
        s.report_written = false;
    });
}

// The command sequences' cycles, as the chip takes them one write at a time:
// a program's four in one step each.
[[gnu::always_inline]] inline void Chip::decode(std::uint32_t offset, std::uint8_t value) {
    if (st().cycle == Cycle::program_setup) {
        start_program(offset, value); // the data cycle takes any byte
        return;
    }
    const Advance& next = ADVANCES[static_cast<std::size_t>(st().cycle)];
    if ((offset & COMMAND_ADDR_MASK) == next.addr && value == next.data) [[likely]] {
        phase_.advance(next);
        return;
    }
    decode_command(offset, value);
}

// Works out the operation before the state is set, so that the phase's
// change folds the state it is given: the program's typical time, no log.
[[gnu::always_inline]] inline void Chip::start_program(std::uint32_t offset, std::uint8_t data) {
    if (!programs_plainly(offset, data)) [[unlikely]] {
        start_program_rare(offset, data);
        return;
    }
    start_plain_program(offset, data);
}

[[gnu::always_inline]] inline void Chip::start_plain_program(std::uint32_t offset, std::uint8_t data) {
    using namespace am29f040;
    op_offset_ = offset;
    op_writes_cell_ = true;
    std::uint64_t ends_at = clock().now() + BYTE_PROGRAM_TYP_NS;
    phase_.change([&](State& s) {
        s.mode = Mode::programming;
        s.cycle = Cycle::none;
        s.op_erase = false;
        s.op_data = data;
        s.outcome = Outcome::completes;
        s.quiet = true;
        s.ends_at = ends_at;
        s.fast_step = BYTE_PROGRAM_TYP_NS / 3;
    });
}

// The cell is written last: the phase's values are stored before a byte
// store that may alias them.
[[gnu::always_inline]] inline void Chip::finish_quietly() {
    std::uint8_t* cell = &array_[op_offset_];
    std::uint8_t data = st().op_data;
    if (st().stuck_bits) // a plain chip has no fault (programs_plainly())
        __builtin_unreachable();
    reset();
    *cell &= data; // programming only ever clears bits
}

} // namespace sim