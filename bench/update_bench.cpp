// kelvane-bench: what a board update costs on the simulated server.
//
// Fast timing: a full update of a 16-board machine, the program's own chip
// routines and update steps called in this process, timed on the host's
// clock against a baseline that makes the same byte reads and writes on a
// plain buffer; with peak memory. Data-sheet timing: one board's update on
// the virtual clock against the chip's data-sheet floor.
//
// Usage: kelvane-bench [--boards N] [--only fast|datasheet] [--smoke]
// Exit status: 0 every target met, 1 a target missed, 2 the run failed.
#include "platform/am29f040.h"
#include "platform/flash_access.h"
#include "program/amd29f040.h"
#include "program/cycle.h"
#include "program/images.h"
#include "program/promif.h"
#include "program/window.h"
#include "sim/clock.h"
#include "sim/description.h"
#include "sim/mmu.h"
#include "sim/runtime.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace am29f040;

constexpr double FAST_RATIO_TARGET = 2.0;
constexpr double PEAK_MIB_TARGET = 24.0;
constexpr double DATASHEET_RATIO_TARGET = 1.02;
constexpr int DEFAULT_BOARDS = 16;
// Both sides are taken as the best of a few runs, which keeps a busy host's
// hiccups out of the ratio; the baseline takes a fraction of a second, so it
// can afford more.
constexpr int SIM_RUNS = 3;
constexpr int BASELINE_RUNS = 5;
constexpr std::size_t WINDOW_SIZE = CHIP_SIZE; // the program maps the whole PROM

// Where the bench's own report goes; the program's progress lines go to
// standard output, which the bench points at /dev/null.
std::FILE* report = stderr;

[[noreturn]] void fail(const char* what) {
    std::fprintf(report, "kelvane-bench: %s\n", what);
    std::exit(2);
}

// The board types the carried images serve, in turn.
constexpr const char* BOARD_TYPES[] = {"cpu", "dual-kort", "qpt-kort", "dual-pci", "dual-kort-mivo+", "qpt-kort-mivo+"};

// A machine of boards write-enabled boards numbered 0.., each with its
// type's generated image, in the given timing.
std::string machine_description(int boards, const char* timing) {
    std::string d = "hardware-class = \"zim4u\"\nplatform = \"VORQ,Ostrel-Server\"\n";
    d += "timing = \"" + std::string(timing) + "\"\n";
    for (int b = 0; b < boards; ++b) {
        d += "\n[[node]]\nboard = " + std::to_string(b) + "\n";
        d += "type = \"" + std::string(BOARD_TYPES[b % std::size(BOARD_TYPES)]) + "\"\n";
    }
    return d;
}

void boot(int boards, const char* timing) {
    try {
        sim::boot(sim::parse_description(machine_description(boards, timing), "bench machine"));
    } catch (const std::exception& e) {
        std::fprintf(report, "kelvane-bench: %s\n", e.what());
        std::exit(2);
    }
}

// The steps of one board's update, in the order the program runs them.
enum Phase { PH_ID, PH_ERASE, PH_VERIFY_ERASE, PH_PROGRAM, PH_VERIFY_PROGRAM, PH_COUNT };
constexpr const char* PHASE_NAMES[PH_COUNT] = {"identify", "erase", "verify erase", "program", "verify program"};

// Called between the steps; lets a caller watch them.
struct PhaseHook {
    virtual ~PhaseHook() = default;
    virtual void enter(Phase) {}
    virtual void opened() {}
};

// One board's update as the program makes it after the operator's two
// answers: map the PROM, identify the chip, one pass of the update cycle,
// unmap. Any step that fails ends the bench: the figures would be of a
// different access pattern.
void update_board(const char* path, const unsigned char* image, PhaseHook& hook) {
    OpenProm(path, 0, 0);
    hook.opened();
    count = 0;
    hook.enter(PH_ID);
    unsigned id = amd29f040_get_id();
    if (id != ((MANUFACTURER_AMD << 8) | DEVICE_AM29F040))
        fail("the chip does not identify as an Am29F040");
    ++count;
    hook.enter(PH_ERASE);
    if (EraseProm() != 0)
        fail("erase failed");
    hook.enter(PH_VERIFY_ERASE);
    if (VerifyErase() != 0)
        fail("erase verification failed");
    hook.enter(PH_PROGRAM);
    if (ProgramProm(image) != 0)
        fail("programming failed");
    hook.enter(PH_VERIFY_PROGRAM);
    if (VerifyProgram(image) != 0)
        fail("program verification failed");
    hook.enter(PH_COUNT);
    CloseProm();
}

// Every board of the running machine, enumerated as the program's update
// walk does; the number of boards updated.
int update_all(PhaseHook& hook) {
    pnode_t node = 0;
    int board = 0;
    char path[BOARD_CELL_SIZE], model[BOARD_CELL_SIZE], type[BOARD_CELL_SIZE], version[BOARD_CELL_SIZE];
    int updated = 0;
    if (promopen(0) != 0)
        fail("no /dev/openprom");
    while (FindKvProm(&node, &board, path, model, type, version) != 0) {
        const unsigned char* image = FindKvPromImage(type);
        if (image == reinterpret_cast<const unsigned char*>(KVPROM_UNRECOGNISED) ||
            image == reinterpret_cast<const unsigned char*>(KVPROM_UNSUPPORTED))
            fail("a board type without a carried image");
        update_board(path, image, hook);
        ++updated;
    }
    promclose();
    return updated;
}

// The access pattern of one board's update, as the baseline replays it:
// for every polling loop, the number of status reads it made.
struct Pattern {
    std::vector<std::uint32_t> erase_polls;                 // per sector
    std::vector<std::pair<std::uint32_t, std::uint32_t>> program_polls; // runs: (bytes, reads per byte)
    std::uint64_t reads[PH_COUNT] = {};
    std::uint64_t writes[PH_COUNT] = {};
};

// Stands between the program's two windows and the kernel's mappings behind
// them, counting every access per step and the reads of each polling loop
// (the reads between one write and the next).
class Recorder final : public PhaseHook {
public:
    void opened() override {
        taps_[0].attach(PromReadBase, this);
        taps_[1].attach(PromWriteBase, this);
    }
    void enter(Phase p) override {
        end_poll();
        phase_ = p;
    }

    Pattern pattern;

private:
    // One window's tap, in front of the mapping the kernel made for it.
    class Tap final : public sim::WindowTarget {
    public:
        void attach(unsigned char* base, Recorder* r) {
            std::size_t offset = 0;
            mapping_ = sim::find_window(base, &offset);
            if (mapping_ == nullptr || offset != 0)
                fail("a PROM window is not mapped where the program holds it");
            recorder_ = r;
            // Munmap ends the tap's window with the mapping's.
            sim::unmap_window(base);
            sim::map_window(base, WINDOW_SIZE, this);
        }
        std::uint8_t read(std::size_t offset) override {
            recorder_->saw_read();
            return mapping_->read(offset);
        }
        void write(std::size_t offset, std::uint8_t value) override {
            recorder_->saw_write();
            mapping_->write(offset, value);
        }

    private:
        sim::WindowTarget* mapping_ = nullptr;
        Recorder* recorder_ = nullptr;
    };

    void saw_read() {
        if (phase_ < PH_COUNT)
            ++pattern.reads[phase_];
        ++polls_;
    }
    void saw_write() {
        if (phase_ < PH_COUNT)
            ++pattern.writes[phase_];
        end_poll();
    }
    void end_poll() {
        if (polls_ != 0 && phase_ == PH_ERASE)
            pattern.erase_polls.push_back(polls_);
        if (polls_ != 0 && phase_ == PH_PROGRAM) {
            auto& runs = pattern.program_polls;
            if (!runs.empty() && runs.back().second == polls_)
                ++runs.back().first;
            else
                runs.emplace_back(1, polls_);
        }
        polls_ = 0;
    }

    Tap taps_[2];
    Phase phase_ = PH_COUNT;
    std::uint32_t polls_ = 0;
};

// The plain-memory baseline: the program's bus cycles for one board on a
// volatile buffer, nothing simulated. Returns what it read, folded, so the
// reads have a use.
struct Baseline {
    volatile std::uint8_t* chip;
    const Pattern& pattern;

    void w(std::uint32_t offset, std::uint8_t value) { chip[offset] = value; }
    std::uint8_t r(std::uint32_t offset) { return chip[offset]; }
    void unlock() {
        w(UNLOCK1_ADDR, UNLOCK1_DATA);
        w(UNLOCK2_ADDR, UNLOCK2_DATA);
    }

    unsigned board(const unsigned char* image) {
        unsigned seen = 0;
        // Identify: unlock, autoselect, two code reads, reset.
        unlock();
        w(COMMAND_ADDR, CMD_AUTOSELECT);
        seen += r(ID_MANUFACTURER_ADDR);
        seen += r(ID_DEVICE_ADDR);
        w(RESET_ADDR, CMD_RESET);
        // Erase: per sector the six cycles, its polls, a reset; a reset after all.
        for (std::size_t s = 0; s < pattern.erase_polls.size(); ++s) {
            std::uint32_t at = static_cast<std::uint32_t>(s) * SECTOR_SIZE;
            unlock();
            w(COMMAND_ADDR, CMD_ERASE_SETUP);
            unlock();
            w(at, CMD_SECTOR_ERASE);
            for (std::uint32_t i = 0; i < pattern.erase_polls[s]; ++i)
                seen += r(at) & DQ7_DATA_POLL;
            w(RESET_ADDR, CMD_RESET);
        }
        w(RESET_ADDR, CMD_RESET);
        // Verify the erase: every byte once.
        for (std::uint32_t i = 0; i < CHIP_SIZE; ++i)
            seen += r(i) != 0xFF;
        // Program: per byte the four cycles and its polls; a reset after all.
        std::uint32_t offset = 0;
        for (auto [bytes, polls] : pattern.program_polls) {
            for (std::uint32_t b = 0; b < bytes; ++b, ++offset) {
                unlock();
                w(COMMAND_ADDR, CMD_PROGRAM);
                w(offset, image[offset]);
                for (std::uint32_t i = 0; i < polls; ++i)
                    seen += (r(offset) ^ image[offset]) & DQ7_DATA_POLL;
            }
        }
        w(RESET_ADDR, CMD_RESET);
        // Verify the program: every byte once against the image.
        for (std::uint32_t i = 0; i < CHIP_SIZE; ++i)
            seen += r(i) != image[i];
        return seen;
    }

    // The counts board() makes, per step, to hold against the recorded ones.
    void counts(std::uint64_t* reads, std::uint64_t* writes) const {
        reads[PH_ID] = 2;
        writes[PH_ID] = 4;
        reads[PH_ERASE] = 0;
        for (std::uint32_t p : pattern.erase_polls)
            reads[PH_ERASE] += p;
        writes[PH_ERASE] = 7 * pattern.erase_polls.size() + 1;
        reads[PH_VERIFY_ERASE] = CHIP_SIZE;
        writes[PH_VERIFY_ERASE] = 0;
        reads[PH_PROGRAM] = 0;
        writes[PH_PROGRAM] = 1;
        for (auto [bytes, polls] : pattern.program_polls) {
            reads[PH_PROGRAM] += std::uint64_t{bytes} * polls;
            writes[PH_PROGRAM] += std::uint64_t{bytes} * 4;
        }
        reads[PH_VERIFY_PROGRAM] = CHIP_SIZE;
        writes[PH_VERIFY_PROGRAM] = 0;
    }
};

// Where the baseline's folded reads end up.
volatile unsigned sink;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double peak_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0; // KiB on Linux
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

// Fast timing: the full update against the baseline. True when both
// targets are met.
bool run_fast(int boards, int sim_runs) {
    // The access pattern, from one board of a machine of its own.
    boot(1, "fast");
    Recorder recorder;
    update_all(recorder);
    sim::halt();
    Pattern pattern = recorder.pattern;
    const unsigned char* image = FindKvPromImage("cpu");
    Baseline base{nullptr, pattern};
    std::uint64_t reads[PH_COUNT], writes[PH_COUNT];
    base.counts(reads, writes);
    std::uint64_t total_reads = 0, total_writes = 0;
    for (int p = 0; p < PH_COUNT; ++p) {
        if (reads[p] != pattern.reads[p] || writes[p] != pattern.writes[p]) {
            std::fprintf(report, "kelvane-bench: %s: the program made %llu reads, %llu writes; the baseline %llu, %llu\n",
                         PHASE_NAMES[p], static_cast<unsigned long long>(pattern.reads[p]),
                         static_cast<unsigned long long>(pattern.writes[p]),
                         static_cast<unsigned long long>(reads[p]), static_cast<unsigned long long>(writes[p]));
            fail("the baseline does not replay the program's access pattern");
        }
        total_reads += reads[p];
        total_writes += writes[p];
    }

    // The simulated run, best of a few, each on a freshly booted machine.
    PhaseHook none;
    double sim_s = 0;
    for (int run = 0; run < sim_runs; ++run) {
        boot(boards, "fast");
        auto t0 = std::chrono::steady_clock::now();
        int updated = update_all(none);
        double s = seconds_since(t0);
        sim::halt();
        if (updated != boards)
            fail("not every board was updated");
        if (run == 0 || s < sim_s)
            sim_s = s;
    }

    // The baseline, best of a few runs.
    std::vector<std::uint8_t> plain(CHIP_SIZE, 0xFF);
    base.chip = plain.data();
    double base_s = 0;
    unsigned seen = 0;
    for (int run = 0; run < BASELINE_RUNS; ++run) {
        auto t0 = std::chrono::steady_clock::now();
        for (int b = 0; b < boards; ++b)
            seen += base.board(image);
        double s = seconds_since(t0);
        if (run == 0 || s < base_s)
            base_s = s;
    }

    double ratio = sim_s / base_s;
    double peak = peak_mib();
    double per_board = sim_s / boards;
    std::fprintf(report, "fast timing, %d boards, in-process update (identify, erase, verify, program, verify)\n", boards);
    std::fprintf(report, "  accesses per board:    %llu reads, %llu writes\n",
                 static_cast<unsigned long long>(total_reads), static_cast<unsigned long long>(total_writes));
    std::fprintf(report, "  simulated:             %.3f s wall (best of %d), %.1f ms per board, %.2f MB/s per board\n",
                 sim_s, sim_runs, per_board * 1e3, CHIP_SIZE / per_board / 1e6);
    sink = seen;
    std::fprintf(report, "  plain-memory baseline: %.3f s wall (best of %d), %.1f ms per board\n", base_s,
                 BASELINE_RUNS, base_s / boards * 1e3);
    std::fprintf(report, "  per access:            %.2f ns simulated, %.2f ns plain\n",
                 sim_s / boards / static_cast<double>(total_reads + total_writes) * 1e9,
                 base_s / boards / static_cast<double>(total_reads + total_writes) * 1e9);
    std::fprintf(report, "  ratio simulated/baseline: %.2f (target <= %.1f: %s)\n", ratio, FAST_RATIO_TARGET,
                 verdict(ratio <= FAST_RATIO_TARGET));
    std::fprintf(report, "  peak memory: %.1f MiB (target <= %.0f MiB: %s)\n", peak, PEAK_MIB_TARGET,
                 verdict(peak <= PEAK_MIB_TARGET));
    return ratio <= FAST_RATIO_TARGET && peak <= PEAK_MIB_TARGET;
}

// Takes the virtual clock at each step of the update.
class Stopwatch final : public PhaseHook {
public:
    void enter(Phase p) override {
        std::uint64_t now = sim::clock().now();
        if (phase_ < PH_COUNT)
            spent[phase_] += now - since_;
        phase_ = p;
        since_ = now;
    }
    std::uint64_t spent[PH_COUNT] = {};

private:
    Phase phase_ = PH_COUNT;
    std::uint64_t since_ = 0;
};

// Data-sheet timing: one board's projected hardware time against the floor.
// True when the target is met.
bool run_datasheet() {
    boot(1, "datasheet");
    Stopwatch watch;
    Recorder recorder; // counts the cycles; costs host time, no virtual time
    struct Both final : PhaseHook {
        PhaseHook& a;
        PhaseHook& b;
        Both(PhaseHook& x, PhaseHook& y) : a(x), b(y) {}
        void enter(Phase p) override {
            a.enter(p);
            b.enter(p);
        }
        void opened() override {
            a.opened();
            b.opened();
        }
    } both(watch, recorder);
    auto t0 = std::chrono::steady_clock::now();
    update_all(both);
    double wall = seconds_since(t0);
    sim::halt();

    // The floor: the chip's typical operation times, and one bus cycle per
    // verification read; identify is not part of it.
    const double floor_s[PH_COUNT] = {
        0,
        SECTOR_COUNT * (SECTOR_ERASE_TYP_NS * 1e-9),
        CHIP_SIZE * (BUS_CYCLE_NS * 1e-9),
        CHIP_SIZE * (BYTE_PROGRAM_TYP_NS * 1e-9),
        CHIP_SIZE * (BUS_CYCLE_NS * 1e-9),
    };
    double projected = 0, floor_total = 0;
    std::fprintf(report, "data-sheet timing, 1 board, projected hardware time on the virtual clock\n");
    std::fprintf(report, "  %-15s %12s %12s %7s\n", "step", "projected s", "floor s", "ratio");
    for (int p = 0; p < PH_COUNT; ++p) {
        double s = static_cast<double>(watch.spent[p]) * 1e-9;
        projected += s;
        floor_total += floor_s[p];
        if (floor_s[p] > 0)
            std::fprintf(report, "  %-15s %12.6f %12.6f %7.4f\n", PHASE_NAMES[p], s, floor_s[p], s / floor_s[p]);
        else
            std::fprintf(report, "  %-15s %12.6f %12s %7s\n", PHASE_NAMES[p], s, "-", "-");
    }
    double ratio = projected / floor_total;
    std::fprintf(report, "  %-15s %12.6f %12.6f %7.4f\n", "whole update", projected, floor_total, ratio);
    // The floor leaves out the write cycles of the command sequences (four
    // per byte programmed) and the sector-erase windows, which the chip
    // needs as much as the operations themselves.
    std::uint64_t writes = 0;
    for (int p = PH_ERASE; p < PH_COUNT; ++p)
        writes += recorder.pattern.writes[p];
    double cycles_s = static_cast<double>(writes) * (BUS_CYCLE_NS * 1e-9) +
                      static_cast<double>(recorder.pattern.erase_polls.size()) * (ERASE_WINDOW_NS * 1e-9);
    std::fprintf(report, "  floor plus the %llu command write cycles and %zu erase windows: %.6f s, ratio %.4f\n",
                 static_cast<unsigned long long>(writes), recorder.pattern.erase_polls.size(),
                 floor_total + cycles_s, projected / (floor_total + cycles_s));
    std::fprintf(report, "  ratio projected/floor: %.4f (target <= %.2f: %s); %.2f s wall to simulate\n", ratio,
                 DATASHEET_RATIO_TARGET, verdict(ratio <= DATASHEET_RATIO_TARGET), wall);
    return ratio <= DATASHEET_RATIO_TARGET;
}

void usage() {
    std::fputs("usage: kelvane-bench [--boards N] [--only fast|datasheet] [--smoke]\n", stderr);
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    int boards = DEFAULT_BOARDS;
    bool fast = true, datasheet = true, smoke = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--boards" && i + 1 < argc) {
            boards = std::atoi(argv[++i]);
            if (boards < 1 || boards > 64)
                usage();
        } else if (a == "--only" && i + 1 < argc) {
            std::string what = argv[++i];
            fast = what == "fast";
            datasheet = what == "datasheet";
            if (!fast && !datasheet)
                usage();
        } else if (a == "--smoke") {
            smoke = true; // a quick run that checks the bench works, not the targets
        } else {
            usage();
        }
    }

    // The report on the original standard output; the program's progress
    // lines to /dev/null, as a terminal would show them at no cost here.
    std::fflush(stdout);
    int out = dup(STDOUT_FILENO);
    if (out < 0 || (report = fdopen(out, "w")) == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr)
        fail("cannot redirect standard output");
    std::setvbuf(report, nullptr, _IOLBF, 0);

    bool met = true;
    if (fast)
        met = run_fast(boards, smoke ? 1 : SIM_RUNS) && met;
    if (datasheet)
        met = run_datasheet() && met;
    std::fclose(report);
    return smoke || met ? 0 : 1;
}
