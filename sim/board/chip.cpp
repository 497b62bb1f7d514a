#include "sim/board/chip.h"

#include "hardware/am29f040.h"
#include "sim/board/clock.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace sim {
namespace {

using namespace am29f040;

static_assert(SECTOR_COUNT == 8, "protection and erase selection are one bit per sector in a byte");
static_assert(CHIP_SIZE == SECTOR_SIZE * SECTOR_COUNT);

constexpr int sector_of(std::uint32_t offset) {
    return static_cast<int>(offset / SECTOR_SIZE);
}

// Sectors holding any byte of first..last, as a bit mask.
std::uint8_t sectors_spanning(std::uint32_t first, std::uint32_t last) {
    std::uint8_t mask = 0;
    for (int s = 0; s < SECTOR_COUNT; ++s) {
        std::uint32_t base = static_cast<std::uint32_t>(s) * SECTOR_SIZE;
        if (first < base + SECTOR_SIZE && last >= base)
            mask = static_cast<std::uint8_t>(mask | (1u << s));
    }
    return mask;
}

// Sector numbers first..last, as a bit mask.
std::uint8_t sector_numbers(std::uint32_t first, std::uint32_t last) {
    std::uint8_t mask = 0;
    for (std::uint32_t s = first; s <= last && s < static_cast<std::uint32_t>(SECTOR_COUNT); ++s)
        mask = static_cast<std::uint8_t>(mask | (1u << s));
    return mask;
}

std::uint64_t scaled(std::uint64_t ns, double factor) {
    // Most chips are not slow: no floating point for them.
    return factor == 1.0 ? ns : static_cast<std::uint64_t>(static_cast<double>(ns) * factor);
}

} // namespace

Chip::Chip(std::span<std::uint8_t> array, const ChipConfig& config, Timing timing, OperationLog* log)
    : array_(array), log_(log), protected_sectors_(config.protected_sectors),
      zero_to_one_sets_dq5_(config.zero_to_one_sets_dq5),
      plain_(log == nullptr && config.faults.empty() && config.protected_sectors == 0), phase_(timing == Timing::fast) {
    static_assert(advances_lead_on());
    if (array.size() != CHIP_SIZE)
        throw std::invalid_argument("an Am29F040 array is 512 KiB");
    for (const ChipFault& f : config.faults)
        faults_.push_back(FaultState{f});
    phase_.change([this](State& s) {
        for (const FaultState& f : faults_)
            s.stuck_bits = s.stuck_bits || f.fault.kind == ChipFault::Kind::stuck_bits;
    });
}

bool Chip::strikes(FaultState& f) {
    if (f.healed)
        return false;
    if (f.fault.times >= 0 && f.struck >= f.fault.times) {
        f.healed = true;
        return false;
    }
    ++f.struck;
    return true;
}

void Chip::settle() {
    std::uint64_t now = clock().now();
    if (st().mode == Mode::erase_window && now >= st().window_closes_at)
        start_erase(st().window_closes_at);
    if ((st().mode == Mode::programming || st().mode == Mode::erasing) && st().outcome != Outcome::hangs &&
        now >= st().ends_at)
        finish();
}

std::uint8_t Chip::read_cycle(std::uint32_t o, std::uint64_t ns) {
    if (clock().now() >= phase_.next_event_at())
        settle();
    std::uint8_t v = answer(o, ns);
    clock().advance(ns);
    return v;
}

std::uint8_t Chip::answer(std::uint32_t o, std::uint64_t& ns) {
    if (phase_.reads_array())
        return array_[o]; // the read that found an operation ended
    switch (st().mode) {
        case Mode::read_array:
            if (st().report_written) {
                phase_.change([](State& s) { s.report_written = false; });
                if (o == op_offset_)
                    return st().op_data;
            }
            return array_read(o);
        case Mode::autoselect: return autoselect_read(o);
        case Mode::error:
        case Mode::programming:
        case Mode::erase_window:
        case Mode::erasing: return status_read(ns);
    }
    return 0xFF;
}

void Chip::write_cycle(std::uint32_t o, std::uint8_t value) {
    if (clock().now() >= phase_.next_event_at())
        settle();
    switch (st().mode) {
        case Mode::programming:
        case Mode::erasing:
            // A running operation ignores every write, reset included; so does
            // one that hangs, which stays busy until the power goes.
            return;
        case Mode::erase_window:
            if (value == CMD_SECTOR_ERASE) {
                op_sectors_ = static_cast<std::uint8_t>(op_sectors_ | (1u << sector_of(o)));
                // each one restarts the timer
                phase_.change([](State& s) { s.window_closes_at = clock().now() + ERASE_WINDOW_NS; });
            } else {
                reset(); // any other command in the window drops the erase
            }
            return;
        case Mode::error:
            if (value == CMD_RESET)
                reset();
            return;
        case Mode::read_array:
        case Mode::autoselect: decode(o, value); return;
    }
}

void Chip::decode_command(std::uint32_t offset, std::uint8_t value) {
    // A reset is one cycle at any address, or the third after an unlock.
    std::uint32_t a = offset & COMMAND_ADDR_MASK;
    if (value != CMD_RESET) {
        switch (st().cycle) {
            case Cycle::unlocked2:
                if (a != COMMAND_ADDR)
                    break;
                if (value == CMD_ERASE_SETUP) {
                    phase_.change([](State& s) { s.cycle = Cycle::erase_setup; });
                    return;
                }
                if (value == CMD_AUTOSELECT) {
                    enter_autoselect(); // stays until reset
                    return;
                }
                break;
            case Cycle::erase_unlocked2:
                if (value == CMD_CHIP_ERASE && a == COMMAND_ADDR) {
                    start_chip_erase();
                    return;
                }
                if (value == CMD_SECTOR_ERASE) {
                    open_erase_window(offset);
                    return;
                }
                break;
            case Cycle::none:
            case Cycle::unlocked1:
            case Cycle::program_setup:
            case Cycle::erase_setup:
            case Cycle::erase_unlocked1: break; // only ADVANCES lead on from these
        }
    }
    reset(); // as does a cycle that does not fit the sequence
}

void Chip::enter_autoselect() {
    phase_.change([](State& s) {
        s.mode = Mode::autoselect;
        s.cycle = Cycle::none;
    });
}

void Chip::start_chip_erase() {
    op_sectors_ = 0xFF;
    start_erase(clock().now());
}

void Chip::open_erase_window(std::uint32_t offset) {
    op_sectors_ = static_cast<std::uint8_t>(1u << sector_of(offset));
    phase_.change([](State& s) {
        s.cycle = Cycle::none;
        s.op_erase = true;
        s.mode = Mode::erase_window;
        s.window_closes_at = clock().now() + ERASE_WINDOW_NS;
        s.fast_step = ERASE_WINDOW_NS / 3;
    });
}

// The operation is worked out before the state is set, so that the phase's
// change folds the state it is given; the log is told last (no cell changes
// before finish()).
[[gnu::always_inline]] inline void Chip::begin_program(std::uint32_t offset, std::uint8_t data, bool is_protected,
                                                       ProgramFate fate) {
    std::uint64_t nominal = is_protected ? PROTECTED_PROGRAM_NS : BYTE_PROGRAM_TYP_NS;
    op_offset_ = offset;
    op_writes_cell_ = fate.writes_cell;
    phase_.change([&](State& s) {
        s.mode = Mode::programming;
        s.cycle = Cycle::none;
        s.op_erase = false;
        s.op_data = data;
        s.outcome = fate.outcome;
        s.quiet = false;
        // DQ5 rises when the chip's own limit, the data sheet's maximum, runs out.
        s.ends_at = clock().now() +
                    (fate.outcome == Outcome::exceeds_limit ? BYTE_PROGRAM_MAX_NS : scaled(nominal, fate.factor));
        s.fast_step = nominal / 3;
    });
    if (log_ && fate.writes_cell && fate.outcome != Outcome::leaves_array && fate.outcome != Outcome::hangs)
        log_->begun(ChipOperation{false, 0, offset, data});
}

void Chip::start_program_rare(std::uint32_t offset, std::uint8_t data) {
    bool is_protected = (protected_sectors_ >> sector_of(offset)) & 1u;
    ProgramFate fate{is_protected ? Outcome::leaves_array : Outcome::completes};
    if (!is_protected && (array_[offset] & data) != data)
        fate.outcome = zero_to_one_sets_dq5_ ? Outcome::exceeds_limit : Outcome::silently_fails;
    if (faults_.empty()) [[likely]]
        begin_program(offset, data, is_protected, fate);
    else
        begin_program(offset, data, is_protected, program_faults(offset, is_protected, fate));
}

Chip::ProgramFate Chip::program_faults(std::uint32_t offset, bool is_protected, ProgramFate fate) {
    bool hangs = false;
    for (FaultState& f : faults_) {
        bool in_range = !is_protected && offset >= f.fault.first && offset <= f.fault.last;
        switch (f.fault.kind) {
            case ChipFault::Kind::never_finishes: hangs = strikes(f) || hangs; break;
            case ChipFault::Kind::slow:
                if (strikes(f))
                    fate.factor *= f.fault.factor;
                break;
            case ChipFault::Kind::byte_wont_program:
                if (in_range && strikes(f)) {
                    fate.outcome = Outcome::exceeds_limit;
                    fate.writes_cell = false;
                }
                break;
            case ChipFault::Kind::byte_silently_fails:
                if (in_range && strikes(f) && fate.outcome != Outcome::exceeds_limit) {
                    fate.outcome = Outcome::silently_fails;
                    fate.writes_cell = false;
                }
                break;
            case ChipFault::Kind::sector_wont_erase:
            case ChipFault::Kind::stuck_bits: break;
        }
    }
    if (hangs)
        fate.outcome = Outcome::hangs;
    return fate;
}

void Chip::start_erase(std::uint64_t at) {
    std::uint8_t targets = static_cast<std::uint8_t>(op_sectors_ & ~protected_sectors_);
    int count = std::popcount(targets);
    // Chip erase is the sectors one after another: 8 x 1 s typical, 8 x 8 s
    // maximum, the data sheet's 8 s and 64 s.
    std::uint64_t nominal = count > 0 ? static_cast<std::uint64_t>(count) * SECTOR_ERASE_TYP_NS : PROTECTED_ERASE_NS;
    Outcome outcome = count > 0 ? Outcome::completes : Outcome::leaves_array;
    op_failing_ = 0;

    double factor = 1.0;
    bool hangs = false;
    for (FaultState& f : faults_) {
        switch (f.fault.kind) {
            case ChipFault::Kind::never_finishes: hangs = strikes(f) || hangs; break;
            case ChipFault::Kind::slow:
                if (strikes(f))
                    factor *= f.fault.factor;
                break;
            case ChipFault::Kind::sector_wont_erase: {
                std::uint8_t hit = static_cast<std::uint8_t>(targets & sector_numbers(f.fault.first, f.fault.last));
                if (hit != 0 && strikes(f))
                    op_failing_ = static_cast<std::uint8_t>(op_failing_ | hit);
                break;
            }
            case ChipFault::Kind::stuck_bits:
                if ((targets & sectors_spanning(f.fault.first, f.fault.last)) != 0)
                    strikes(f);
                break;
            case ChipFault::Kind::byte_wont_program:
            case ChipFault::Kind::byte_silently_fails: break;
        }
    }
    bool stuck = false;
    for (const FaultState& f : faults_)
        stuck = stuck || (f.fault.kind == ChipFault::Kind::stuck_bits && !f.healed);
    if (op_failing_ != 0)
        outcome = Outcome::exceeds_limit;
    if (hangs)
        outcome = Outcome::hangs;
    std::uint8_t erasing = static_cast<std::uint8_t>(targets & ~op_failing_);
    if (log_ && erasing != 0 && outcome != Outcome::hangs)
        log_->begun(ChipOperation{true, erasing, 0, 0});
    phase_.change([&](State& s) {
        s.mode = Mode::erasing;
        s.cycle = Cycle::none;
        s.op_erase = true;
        s.outcome = outcome;
        s.stuck_bits = stuck;
        // DQ5 rises when the failing sector's limit, the data sheet's
        // maximum, runs out.
        s.ends_at = at + (outcome == Outcome::exceeds_limit ? SECTOR_ERASE_MAX_NS : scaled(nominal, factor));
        s.fast_step = nominal / 3;
    });
}

void Chip::finish() {
    Outcome outcome = st().outcome;
    if (st().op_erase) {
        if (outcome == Outcome::completes || outcome == Outcome::exceeds_limit) {
            std::uint8_t erased = static_cast<std::uint8_t>(op_sectors_ & ~protected_sectors_ & ~op_failing_);
            for (int s = 0; s < SECTOR_COUNT; ++s)
                if ((erased >> s) & 1u)
                    std::memset(array_.data() + static_cast<std::size_t>(s) * SECTOR_SIZE, 0xFF, SECTOR_SIZE);
        }
    } else if (outcome != Outcome::leaves_array && op_writes_cell_) {
        array_[op_offset_] &= st().op_data; // programming only ever clears bits
    }
    if (log_)
        log_->ended();
    if (outcome == Outcome::exceeds_limit) {
        phase_.change([](State& s) {
            s.mode = Mode::error;
            s.cycle = Cycle::none;
        });
        return;
    }
    reset();
    if (outcome == Outcome::silently_fails)
        phase_.change([](State& s) { s.report_written = true; });
}

std::uint8_t Chip::array_read(std::uint32_t offset) const {
    std::uint8_t v = array_[offset];
    for (const FaultState& f : faults_)
        if (f.fault.kind == ChipFault::Kind::stuck_bits && !f.healed && offset >= f.fault.first &&
            offset <= f.fault.last)
            v = static_cast<std::uint8_t>((v & ~f.fault.mask) | (f.fault.value & f.fault.mask));
    return v;
}

std::uint8_t Chip::autoselect_read(std::uint32_t offset) const {
    // The codes are decoded on A1..A0; the sector address picks the sector
    // whose protection the third code reports.
    switch (offset & 3u) {
        case ID_MANUFACTURER_ADDR: return MANUFACTURER_AMD;
        case ID_DEVICE_ADDR: return DEVICE_AM29F040;
        case ID_PROTECT_ADDR: return static_cast<std::uint8_t>((protected_sectors_ >> sector_of(offset)) & 1u);
        default: return 0x00;
    }
}

} // namespace sim
