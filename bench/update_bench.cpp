// kelvane-bench: what a board update costs on the simulated server.
//
// Every figure comes from the program's own code: the program's update walk,
// UpdateAllBoards, on a booted machine (each board enumerated with
// FindKvProm, mapped with OpenProm, updated with UpdateBoard: identify, then
// erase, verify, program, verify; unmapped with CloseProm), standard output
// on /dev/null. What changes between the runs is only what stands behind the
// two windows, put there when the simulated kernel maps them.
//
//   (a) fast timing, 16 boards: the simulated server against the same
//       program over a device that costs nothing (it replays the bytes the
//       chip answered in a recorded run);
//   (b) the same against a plain-memory replay of the same bus cycles;
//   (c) data-sheet timing, one board: the projected hardware time on the
//       virtual clock against the floor with the command cycles and the
//       sector-erase windows, and against the naive floor;
//   (d) peak memory per board: the growth from an 8-board to a 16-board
//       machine (both hold all six board types), each in a fresh process.
//
// Usage: kelvane-bench [--boards N] [--smoke]
//        kelvane-bench --sweep [--out DIR]
// Exit status: 0 every target met, 1 a target missed, 2 the run failed.
#include "hardware/am29f040.h"
#include "program/flash.h"
#include "program/images.h"
#include "sim/board_window_watch.h"
#include "sim/clock.h"
#include "sim/description.h"
#include "sim/mmu.h"
#include "sim/runtime.h"
#include "tools/format.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using namespace am29f040;

constexpr double FAST_RATIO_TARGET = 2.0;        // (a)
constexpr double DATASHEET_RATIO_TARGET = 1.005; // (c)
constexpr double PEAK_PER_BOARD_TARGET = 0.55;   // (d), MiB: the PROM array itself is 0.5
constexpr int DEFAULT_BOARDS = 16;
constexpr int SWEEP_BOARDS[] = {1, 2, 4, 8, 16};
// Each timed side is the best of a few runs, which keeps a busy host's
// hiccups out of the ratios; the plain replay is short, so it takes more.
constexpr int TIMED_RUNS = 5;
constexpr int REPLAY_RUNS = 5;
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

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

// Puts target in front of the window at base (the kernel's mapping, which
// it returns); munmap ends the stand-in's window with the mapping's.
sim::WindowTarget* stand_in(unsigned char* base, sim::WindowTarget* target) {
    std::size_t offset = 0;
    sim::WindowTarget* mapping = sim::find_window(base, &offset);
    if (mapping == nullptr || offset != 0)
        fail("a PROM window is not mapped where the program holds it");
    sim::unmap_window(base);
    sim::map_window(base, WINDOW_SIZE, target);
    return mapping;
}

// The board type of the board whose flash PROM node is prom, as the
// machine's description gave it.
std::string board_type(const sim::Node& prom) {
    const sim::Property* p = prom.parent != nullptr ? prom.parent->find("board-type") : nullptr;
    if (p == nullptr)
        fail("a board without a type");
    const char* text = reinterpret_cast<const char*>(p->value.data());
    return std::string(text, strnlen(text, p->value.size()));
}

// What stands behind the windows of each board the program's update walk
// maps, told by the simulator when OpenProm has mapped a window and before
// CloseProm unmaps it; it counts the boards. This one leaves the kernel's
// mappings alone.
class Fixture : public sim::BoardWindowWatcher {
public:
    int boards = 0; // boards mapped, both windows

    void mapped(const sim::Node& prom, unsigned char* base, std::size_t len, bool writable) final {
        if (len != WINDOW_SIZE)
            fail("a PROM window is not the whole PROM");
        if (windows_++ == 0)
            opened(board_type(prom));
        else
            ++boards;
        window(base, writable);
    }
    void unmapping(unsigned char*) final {
        if (windows_-- == 2)
            closing();
    }

protected:
    // A board of type type is being mapped; its windows follow.
    virtual void opened(const std::string&) {}
    // The board's window at base is mapped, writable or read-only.
    virtual void window(unsigned char*, bool) {}
    // The board's update is over; its windows end next.
    virtual void closing() {}

private:
    int windows_ = 0; // of the board mapped now
};

// Every board of the running machine, updated by the program's own update
// walk with the carried images, fixture behind each board's windows. A walk
// that does not update all boards boards ends the bench: the figures would
// be of a different run.
void update_all(Fixture& fixture, int boards) {
    fixture.boards = 0;
    sim::watch_board_windows(&fixture);
    int status = UpdateAllBoards();
    sim::watch_board_windows(nullptr);
    if (status != 0)
        fail("a board was not updated");
    if (fixture.boards != boards)
        fail("not every board was updated");
}

// ---- Recording one board's bus cycles ------------------------------------

// The steps of one board's update, as a logic analyser on the bus tells
// them apart: the command that opens each, and reads after a reset.
enum Step { ST_IDENTIFY, ST_ERASE, ST_BLANK_CHECK, ST_PROGRAM, ST_VERIFY, ST_COUNT };
constexpr const char* STEP_NAMES[ST_COUNT] = {"identify", "erase", "verify erase", "program", "verify program"};

// One board's update as the bus saw it.
struct Recording {
    std::vector<std::uint8_t> tape; // every byte read, in order
    std::uint64_t reads = 0, writes = 0;
    // Per polling loop, its reads: the erase's per sector, and the
    // program's as runs of (bytes, reads per byte).
    std::vector<std::uint32_t> erase_polls;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> program_polls;
    // Virtual-clock times (ns): when each step began, and the end.
    std::uint64_t step_begin[ST_COUNT] = {};
    std::uint64_t end = 0;
    std::uint64_t step_writes[ST_COUNT] = {};
    // When each step first touched each sector.
    std::uint64_t sector_begin[ST_COUNT][SECTOR_COUNT] = {};
    bool sector_seen[ST_COUNT][SECTOR_COUNT] = {};
};

// Stands in front of both windows of one board, forwarding every cycle to
// the kernel's mappings and recording it.
class Recorder final : public Fixture {
public:
    std::map<std::string, Recording> recordings;

private:
    void opened(const std::string& type) override {
        if (recordings.count(type)) {
            current_ = nullptr; // one recording per board type is enough
            return;
        }
        current_ = &recordings[type];
        last_write_ = -1;
        prev_write_ = -1;
        polls_ = 0;
        step_ = ST_COUNT;
    }
    void window(unsigned char* base, bool writable) override {
        if (current_ == nullptr)
            return;
        Tap& tap = writable ? write_ : read_;
        tap.mapping = stand_in(base, &tap);
    }
    void closing() override {
        if (current_ == nullptr)
            return;
        end_poll();
        current_->end = sim::clock().now();
    }

    class Tap final : public sim::WindowTarget {
    public:
        explicit Tap(Recorder& r) : recorder_(r) {}
        std::uint8_t read(std::size_t offset) override {
            std::uint64_t at = sim::clock().now();
            std::uint8_t v = mapping->read(offset);
            recorder_.saw_read(static_cast<std::uint32_t>(offset), v, at);
            return v;
        }
        void write(std::size_t offset, std::uint8_t value) override {
            recorder_.saw_write(static_cast<std::uint32_t>(offset), value, sim::clock().now());
            mapping->write(offset, value);
        }
        sim::WindowTarget* mapping = nullptr;

    private:
        Recorder& recorder_;
    };

    void enter(Step s, std::uint64_t at) {
        if (s == step_)
            return;
        step_ = s;
        current_->step_begin[s] = at;
    }
    void touch(std::uint32_t offset, std::uint64_t at) {
        int sector = static_cast<int>(offset / SECTOR_SIZE);
        if (step_ < ST_COUNT && !current_->sector_seen[step_][sector]) {
            current_->sector_seen[step_][sector] = true;
            current_->sector_begin[step_][sector] = at;
        }
    }

    void saw_read(std::uint32_t offset, std::uint8_t value, std::uint64_t at) {
        if (current_ == nullptr)
            return;
        Recording& r = *current_;
        r.tape.push_back(value);
        ++r.reads;
        // A read straight after a reset is a verification's.
        if (last_write_ == CMD_RESET && polls_ == 0 && offset_ != offset) {
            if (step_ == ST_ERASE)
                enter(ST_BLANK_CHECK, at);
            else if (step_ == ST_PROGRAM)
                enter(ST_VERIFY, at);
        }
        if (step_ == ST_BLANK_CHECK || step_ == ST_VERIFY) {
            touch(offset, at);
            return;
        }
        ++polls_;
        offset_ = offset;
    }

    void saw_write(std::uint32_t offset, std::uint8_t value, std::uint64_t at) {
        if (current_ == nullptr)
            return;
        Recording& r = *current_;
        ++r.writes;
        end_poll();
        bool data_cycle = prev_write_ == CMD_PROGRAM && last_write_offset_ == COMMAND_ADDR;
        if (value == UNLOCK1_DATA && offset == UNLOCK1_ADDR && !data_cycle)
            unlock_at_ = at;
        if (!data_cycle && (offset & 0x7FFF) == COMMAND_ADDR) {
            Step opens = value == CMD_AUTOSELECT    ? ST_IDENTIFY
                         : value == CMD_ERASE_SETUP ? ST_ERASE
                         : value == CMD_PROGRAM     ? ST_PROGRAM
                                                    : step_;
            if (opens != step_) {
                // The two unlock cycles before the command belong to its step.
                if (step_ < ST_COUNT)
                    r.step_writes[step_] -= 2;
                r.step_writes[opens] += 2;
                enter(opens, unlock_at_);
            }
        }
        if (step_ == ST_ERASE && value == CMD_SECTOR_ERASE && offset % SECTOR_SIZE == 0) {
            touch(offset, at);
            poll_kind_ = ST_ERASE;
        } else if (data_cycle) {
            touch(offset, at);
            poll_kind_ = ST_PROGRAM;
        } else {
            poll_kind_ = ST_COUNT;
        }
        if (step_ < ST_COUNT)
            ++r.step_writes[step_];
        prev_write_ = value;
        last_write_offset_ = offset;
        last_write_ = data_cycle ? -1 : value;
        offset_ = ~0u;
    }

    // The reads since the last write were one polling loop.
    void end_poll() {
        Recording& r = *current_;
        if (polls_ != 0 && poll_kind_ == ST_ERASE)
            r.erase_polls.push_back(polls_);
        if (polls_ != 0 && poll_kind_ == ST_PROGRAM) {
            auto& runs = r.program_polls;
            if (!runs.empty() && runs.back().second == polls_)
                ++runs.back().first;
            else
                runs.emplace_back(1, polls_);
        }
        polls_ = 0;
        poll_kind_ = ST_COUNT;
    }

    Tap read_{*this}, write_{*this};
    Recording* current_ = nullptr;
    Step step_ = ST_COUNT;
    Step poll_kind_ = ST_COUNT;
    int last_write_ = -1; // last command byte written, -1 after a data cycle
    int prev_write_ = -1; // last byte written, data cycles included
    std::uint32_t last_write_offset_ = 0;
    std::uint32_t offset_ = ~0u;
    std::uint32_t polls_ = 0;
    std::uint64_t unlock_at_ = 0;
};

// ---- The device that costs nothing ---------------------------------------

// Answers every read with the next byte of a recorded run and takes every
// write: the program sees exactly the bytes the chip gave it, so it makes
// the same accesses, but nothing stands behind them. It sits where a chip
// sits, behind the MMU's page translation, so that both runs take the
// accessors' same one-step path.
class Replay final : public Fixture, public sim::BusDevice {
public:
    explicit Replay(const std::map<std::string, Recording>& r) : recordings_(r) {}
    std::uint8_t read(std::uint64_t) override { return next_ != end_ ? *next_++ : 0xFF; }
    void write(std::uint64_t, std::uint8_t) override { ++writes_; }

private:
    void opened(const std::string& type) override {
        auto it = recordings_.find(type);
        if (it == recordings_.end())
            fail("no recording of this board type");
        now_ = &it->second;
        next_ = now_->tape.data();
        end_ = next_ + now_->tape.size();
        writes_ = 0;
        read_window_ = std::make_unique<Window>(this, false);
        write_window_ = std::make_unique<Window>(this, true);
    }
    void window(unsigned char* base, bool writable) override {
        stand_in(base, writable ? write_window_.get() : read_window_.get());
    }
    void closing() override {
        if (next_ != end_ || writes_ != now_->writes)
            fail("the program did not repeat the recorded run over the replay");
    }

    // A window onto the replay, page n at the replay's offset n pages.
    class Window final : public sim::TranslatedWindow {
    public:
        Window(sim::BusDevice* device, bool writable)
            : TranslatedWindow(WINDOW_SIZE >> sim::MMU_PAGE_SHIFT, sim::MMU_PAGE_SHIFT, writable, device) {}

    private:
        std::uint64_t frame_address(std::size_t page) override { return std::uint64_t{page} << sim::MMU_PAGE_SHIFT; }
    };

    const std::map<std::string, Recording>& recordings_;
    const Recording* now_ = nullptr;
    const std::uint8_t* next_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::uint64_t writes_ = 0;
    std::unique_ptr<Window> read_window_, write_window_;
};

// ---- The plain-memory replay ---------------------------------------------

// The recorded bus cycles of one board on a volatile buffer, nothing
// simulated and no program: the fixed cost of the accesses themselves.
// Returns what it read, folded, so the reads have a use.
struct PlainReplay {
    volatile std::uint8_t* chip;

    void w(std::uint32_t offset, std::uint8_t value) { chip[offset] = value; }
    std::uint8_t r(std::uint32_t offset) { return chip[offset]; }
    void unlock() {
        w(UNLOCK1_ADDR, UNLOCK1_DATA);
        w(UNLOCK2_ADDR, UNLOCK2_DATA);
    }

    unsigned board(const Recording& rec, const unsigned char* image) {
        unsigned seen = 0;
        unlock();
        w(COMMAND_ADDR, CMD_AUTOSELECT);
        seen += r(ID_MANUFACTURER_ADDR);
        seen += r(ID_DEVICE_ADDR);
        w(RESET_ADDR, CMD_RESET);
        for (std::size_t s = 0; s < rec.erase_polls.size(); ++s) {
            std::uint32_t at = static_cast<std::uint32_t>(s) * SECTOR_SIZE;
            unlock();
            w(COMMAND_ADDR, CMD_ERASE_SETUP);
            unlock();
            w(at, CMD_SECTOR_ERASE);
            for (std::uint32_t i = 0; i < rec.erase_polls[s]; ++i)
                seen += r(at) & DQ7_DATA_POLL;
            w(RESET_ADDR, CMD_RESET);
        }
        w(RESET_ADDR, CMD_RESET);
        for (std::uint32_t i = 0; i < CHIP_SIZE; ++i)
            seen += r(i) != 0xFF;
        std::uint32_t offset = 0;
        for (auto [bytes, polls] : rec.program_polls) {
            for (std::uint32_t b = 0; b < bytes; ++b, ++offset) {
                unlock();
                w(COMMAND_ADDR, CMD_PROGRAM);
                w(offset, image[offset]);
                for (std::uint32_t i = 0; i < polls; ++i)
                    seen += (r(offset) ^ image[offset]) & DQ7_DATA_POLL;
            }
        }
        w(RESET_ADDR, CMD_RESET);
        for (std::uint32_t i = 0; i < CHIP_SIZE; ++i)
            seen += r(i) != image[i];
        return seen;
    }

    // The cycles board() makes, to hold against the recorded ones.
    static void counts(const Recording& rec, std::uint64_t* reads, std::uint64_t* writes) {
        *reads = 2 + 2 * std::uint64_t{CHIP_SIZE};
        *writes = 4 + 7 * rec.erase_polls.size() + 1 + 1;
        for (std::uint32_t p : rec.erase_polls)
            *reads += p;
        for (auto [bytes, polls] : rec.program_polls) {
            *reads += std::uint64_t{bytes} * polls;
            *writes += std::uint64_t{bytes} * 4;
        }
    }
};

// Where the plain replay's folded reads end up.
volatile unsigned sink;

// ---- Fresh processes ------------------------------------------------------

struct Measured {
    double wall_s = 0;
    double peak_mib = 0;
};

// Child side of measure(): one fast update of a machine of boards boards,
// its wall time and the process's peak memory on standard output.
int measure_child(int boards) {
    boot(boards, "fast");
    Fixture kernel_mappings;
    auto t0 = std::chrono::steady_clock::now();
    update_all(kernel_mappings, boards);
    double s = seconds_since(t0);
    sim::halt();
    // The peak of this process's own memory: VmHWM starts afresh with the
    // program image, where ru_maxrss would carry the parent's over exec.
    long kib = -1;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
                break;
        std::fclose(f);
    }
    if (kib < 0)
        fail("no VmHWM in /proc/self/status");
    std::fprintf(report, "%.6f %ld\n", s, kib);
    return 0;
}

// A fast update of boards boards in a fresh process of this program, so
// that its peak memory is its own.
Measured measure(int boards) {
    int fds[2];
    if (pipe(fds) != 0)
        fail("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string n = std::to_string(boards);
    char self[] = "/proc/self/exe";
    char flag[] = "--measure";
    char* argv[] = {self, flag, n.data(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ) != 0)
        fail("cannot start a measuring process");
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Measured m;
    long kib = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(out.c_str(), "%lf %ld", &m.wall_s, &kib) != 2) {
        std::fprintf(report, "%s", out.c_str());
        fail("the measuring process failed");
    }
    m.peak_mib = static_cast<double>(kib) / 1024.0;
    return m;
}

// ---- The figures ----------------------------------------------------------

// The update of a freshly booted machine of boards boards, wall seconds.
double timed_update(int boards, Fixture& fixture) {
    boot(boards, "fast");
    auto t0 = std::chrono::steady_clock::now();
    update_all(fixture, boards);
    double s = seconds_since(t0);
    sim::halt();
    return s;
}

// (a), (b) and (d). True when their targets are met.
bool run_fast(int boards, bool smoke) {
    int runs = smoke ? 1 : TIMED_RUNS;
    // The chip's answers, one board of each type, from a machine of its own.
    Recorder recorder;
    boot(boards, "fast");
    update_all(recorder, boards);
    sim::halt();
    std::uint64_t reads = 0, writes = 0;
    for (const auto& [type, rec] : recorder.recordings) {
        std::uint64_t r = 0, w = 0;
        PlainReplay::counts(rec, &r, &w);
        if (r != rec.reads || w != rec.writes) {
            std::fprintf(report, "kelvane-bench: %s: the program made %llu reads, %llu writes; the replay %llu, %llu\n",
                         type.c_str(), static_cast<unsigned long long>(rec.reads),
                         static_cast<unsigned long long>(rec.writes), static_cast<unsigned long long>(r),
                         static_cast<unsigned long long>(w));
            fail("the plain replay does not repeat the program's bus cycles");
        }
        reads = rec.reads;
        writes = rec.writes;
    }

    // The two sides in turn, so that a neighbour's load on a shared host
    // falls on both alike; the best of each.
    Fixture kernel_mappings;
    Replay replay(recorder.recordings);
    double sim_s = 0, free_s = 0;
    for (int run = 0; run < runs; ++run) {
        double s = timed_update(boards, kernel_mappings);
        double f = timed_update(boards, replay);
        sim_s = run == 0 ? s : std::min(sim_s, s);
        free_s = run == 0 ? f : std::min(free_s, f);
    }

    const Recording& cpu = recorder.recordings.at("cpu");
    const unsigned char* image = FindKvPromImage("cpu");
    std::vector<std::uint8_t> plain(CHIP_SIZE, 0xFF);
    PlainReplay base{plain.data()};
    double plain_s = 0;
    unsigned seen = 0;
    for (int run = 0; run < (smoke ? 1 : REPLAY_RUNS); ++run) {
        auto t0 = std::chrono::steady_clock::now();
        for (int b = 0; b < boards; ++b)
            seen += base.board(cpu, image);
        double s = seconds_since(t0);
        if (run == 0 || s < plain_s)
            plain_s = s;
    }
    sink = seen;

    double accesses = static_cast<double>(reads + writes);
    double ratio_a = sim_s / free_s;
    std::fprintf(report, "fast timing, %d boards: the program's UpdateBoard on every board\n", boards);
    std::fprintf(report, "  bus cycles per board:  %llu reads, %llu writes\n", static_cast<unsigned long long>(reads),
                 static_cast<unsigned long long>(writes));
    std::fprintf(report, "  simulated server:      %.3f s wall (best of %d), %.1f ms per board, %.2f ns a cycle\n",
                 sim_s, runs, sim_s / boards * 1e3, sim_s / boards / accesses * 1e9);
    std::fprintf(report, "  device that costs nothing: %.3f s wall, %.1f ms per board, %.2f ns a cycle\n", free_s,
                 free_s / boards * 1e3, free_s / boards / accesses * 1e9);
    std::fprintf(report, "  plain-memory replay:   %.3f s wall, %.1f ms per board, %.2f ns a cycle\n", plain_s,
                 plain_s / boards * 1e3, plain_s / boards / accesses * 1e9);
    std::fprintf(report, "  (a) simulated / device that costs nothing: %.2f (target <= %.1f: %s)\n", ratio_a,
                 FAST_RATIO_TARGET, verdict(ratio_a <= FAST_RATIO_TARGET));
    std::fprintf(report, "  (b) simulated / plain-memory replay:       %.2f (for the record)\n", sim_s / plain_s);
    bool met = ratio_a <= FAST_RATIO_TARGET;
    if (smoke)
        return met;

    Measured eight = measure(8), sixteen = measure(16);
    double per_board = (sixteen.peak_mib - eight.peak_mib) / 8;
    std::fprintf(report, "  peak memory, fresh process: %.1f MiB with 8 boards, %.1f MiB with 16\n", eight.peak_mib,
                 sixteen.peak_mib);
    std::fprintf(report, "  (d) peak memory per board: %.3f MiB (target <= %.2f: %s)\n", per_board,
                 PEAK_PER_BOARD_TARGET, verdict(per_board <= PEAK_PER_BOARD_TARGET));
    return met && per_board <= PEAK_PER_BOARD_TARGET;
}

// One board on data-sheet timing, recorded.
Recording datasheet_run(double* wall) {
    boot(1, "datasheet");
    Recorder recorder;
    auto t0 = std::chrono::steady_clock::now();
    update_all(recorder, 1);
    *wall = seconds_since(t0);
    sim::halt();
    return recorder.recordings.begin()->second;
}

// When step s of r ended: where the next one began.
std::uint64_t step_end(const Recording& r, int s) {
    return s + 1 < ST_COUNT ? r.step_begin[s + 1] : r.end;
}

// (c). True when its target is met.
bool run_datasheet(const Recording& r, double wall) {
    // The naive floor: the chip's typical operation times and one bus
    // cycle per verification read.
    const double floor_s[ST_COUNT] = {
        0,
        SECTOR_COUNT * (SECTOR_ERASE_TYP_NS * 1e-9),
        CHIP_SIZE * (BUS_CYCLE_NS * 1e-9),
        CHIP_SIZE * (BYTE_PROGRAM_TYP_NS * 1e-9),
        CHIP_SIZE * (BUS_CYCLE_NS * 1e-9),
    };
    double projected = static_cast<double>(r.end - r.step_begin[ST_IDENTIFY]) * 1e-9;
    double naive = 0;
    std::fprintf(report, "data-sheet timing, 1 board, projected hardware time on the virtual clock\n");
    std::fprintf(report, "  %-15s %12s %12s %7s\n", "step", "projected s", "floor s", "ratio");
    for (int s = 0; s < ST_COUNT; ++s) {
        double t = static_cast<double>(step_end(r, s) - r.step_begin[s]) * 1e-9;
        naive += floor_s[s];
        if (floor_s[s] > 0)
            std::fprintf(report, "  %-15s %12.6f %12.6f %7.4f\n", STEP_NAMES[s], t, floor_s[s], t / floor_s[s]);
        else
            std::fprintf(report, "  %-15s %12.6f %12s %7s\n", STEP_NAMES[s], t, "-", "-");
    }
    // The floor a byte-by-byte update cannot beat on hardware either: the
    // write cycles of every command sequence (four per byte programmed, six
    // and a reset per sector) and each sector erase's 50 us window.
    std::uint64_t writes = 0;
    for (int s = ST_ERASE; s < ST_COUNT; ++s)
        writes += r.step_writes[s];
    double full = naive + static_cast<double>(writes) * (BUS_CYCLE_NS * 1e-9) +
                  static_cast<double>(r.erase_polls.size()) * (ERASE_WINDOW_NS * 1e-9);
    double ratio = projected / full;
    std::fprintf(report, "  %-15s %12.6f %12.6f %7.4f\n", "whole update", projected, naive, projected / naive);
    std::fprintf(report, "  floor with the %llu command write cycles and %zu erase windows: %.6f s\n",
                 static_cast<unsigned long long>(writes), r.erase_polls.size(), full);
    std::fprintf(report, "  (c) projected / floor with command cycles and erase windows: %.4f (target <= %.3f: %s)\n",
                 ratio, DATASHEET_RATIO_TARGET, verdict(ratio <= DATASHEET_RATIO_TARGET));
    std::fprintf(report, "      projected / naive floor: %.4f (for the record); %.2f s wall to simulate\n",
                 projected / naive, wall);
    return ratio <= DATASHEET_RATIO_TARGET;
}

// ---- The sweep and its plots ----------------------------------------------

// Runs gnuplot on script; false when there is no gnuplot to run.
bool gnuplot(const std::string& script) {
    std::FILE* p = popen("gnuplot 2>&1", "w");
    if (p == nullptr)
        return false;
    std::fputs(script.c_str(), p);
    return pclose(p) == 0;
}

void write_file(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr || std::fputs(text.c_str(), f) < 0 || std::fclose(f) != 0)
        fail(("cannot write " + path).c_str());
}

// The sweep: wall time and peak memory of 1 to 16 boards, each in a fresh
// process, and one board's timeline on data-sheet timing; both plotted.
int run_sweep(const std::string& dir) {
    std::fprintf(report, "fast timing, fresh process per machine\n");
    std::fprintf(report, "  %6s %10s %12s %10s\n", "boards", "wall s", "ms a board", "peak MiB");
    std::string sweep = "# boards wall_s peak_mib\n";
    for (int boards : SWEEP_BOARDS) {
        Measured m = measure(boards);
        std::fprintf(report, "  %6d %10.3f %12.1f %10.1f\n", boards, m.wall_s, m.wall_s / boards * 1e3, m.peak_mib);
        sweep += tools::format("%d %.6f %.3f\n", boards, m.wall_s, m.peak_mib);
    }
    double wall = 0;
    Recording r = datasheet_run(&wall);
    std::string timeline = "# row start_s end_s sector step\n";
    for (int s = ST_ERASE; s < ST_COUNT; ++s) {
        for (int k = 0; k < SECTOR_COUNT; ++k) {
            std::uint64_t b = r.sector_begin[s][k];
            std::uint64_t e = k + 1 < SECTOR_COUNT ? r.sector_begin[s][k + 1] : step_end(r, s);
            timeline += tools::format("%d %.9f %.9f %d", ST_COUNT - s, static_cast<double>(b) * 1e-9,
                                      static_cast<double>(e) * 1e-9, k);
            timeline += std::string(" \"") + STEP_NAMES[s] + "\"\n";
        }
    }
    write_file(dir + "/sweep.dat", sweep);
    write_file(dir + "/timeline.dat", timeline);
    const char* d = dir.c_str();
    std::string sweep_plot =
        tools::format("set terminal svg size 720,420 dynamic font 'sans,12'\n"
                      "set output '%s/sweep.svg'\n"
                      "set title 'kelvane-bench --sweep: a fast-timing update of every board'\n"
                      "set xlabel 'boards'\nset logscale x 2\nset xrange [0.8:20]\nset xtics (1, 2, 4, 8, 16)\n"
                      "set ylabel 'wall time, s'\nset y2label 'peak memory, MiB'\nset ytics nomirror\nset y2tics\n"
                      "set yrange [0:*]\nset y2range [0:*]\nset key left top\nset grid\n"
                      "plot '%s/sweep.dat' using 1:2 with linespoints lw 2 pt 7 title 'wall time', \\\n"
                      "     '' using 1:3 axes x1y2 with linespoints lw 2 pt 5 title 'peak memory'\n",
                      d, d);
    std::string timeline_plot =
        tools::format("set terminal svg size 900,360 dynamic font 'sans,12'\n"
                      "set output '%s/timeline.svg'\n"
                      "set title 'One board on data-sheet timing: projected hardware time, per sector'\n"
                      "set xlabel 'virtual time, s'\nset xrange [0:*]\nset yrange [0.4:4.6]\n"
                      "set ytics ('erase' 4, 'verify erase' 3, 'program' 2, 'verify program' 1)\n"
                      "set grid x\nset key off\nset style fill solid 0.9 border rgb '#333333'\n"
                      "plot '%s/timeline.dat' using (($2+$3)/2):1:(($3-$2)/2):(0.3):(int($4)%%2 ? 0xe0913a : 0x3b6ea5) "
                      "with boxxyerror lc rgb variable\n",
                      d, d);
    write_file(dir + "/sweep.gp", sweep_plot);
    write_file(dir + "/timeline.gp", timeline_plot);
    if (!gnuplot(sweep_plot) || !gnuplot(timeline_plot)) {
        std::fprintf(report,
                     "kelvane-bench: gnuplot did not draw the plots (apt-get install gnuplot-nox); "
                     "the data and scripts are in %s\n",
                     dir.c_str());
        return 2;
    }
    std::fprintf(report, "plots: %s/sweep.svg, %s/timeline.svg\n", dir.c_str(), dir.c_str());
    return run_datasheet(r, wall) ? 0 : 1;
}

void usage() {
    std::fputs("usage: kelvane-bench [--boards N] [--smoke]\n"
               "       kelvane-bench --sweep [--out DIR]\n",
               stderr);
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    int boards = DEFAULT_BOARDS;
    bool smoke = false, sweep = false;
    int measure_boards = 0;
    std::string out = ".";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--boards" && i + 1 < argc) {
            boards = std::atoi(argv[++i]);
            if (boards < 1 || boards > 16)
                usage();
        } else if (a == "--smoke") {
            smoke = true; // a quick run that checks the bench works, not the targets
        } else if (a == "--sweep") {
            sweep = true;
        } else if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (a == "--measure" && i + 1 < argc) {
            measure_boards = std::atoi(argv[++i]); // a measuring process of measure()
        } else {
            usage();
        }
    }

    // The report on the original standard output (a measuring process's on
    // standard error, which its parent reads); the program's progress lines
    // to /dev/null, as a terminal would show them at no cost here.
    std::fflush(stdout);
    int fd = dup(measure_boards ? STDERR_FILENO : STDOUT_FILENO);
    if (fd < 0 || (report = fdopen(fd, "w")) == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr)
        fail("cannot redirect standard output");
    std::setvbuf(report, nullptr, _IOLBF, 0);
    if (measure_boards)
        return measure_child(measure_boards);
    if (sweep)
        return run_sweep(out);

    bool met = run_fast(boards, smoke);
    if (!smoke) {
        double wall = 0;
        Recording r = datasheet_run(&wall);
        met = run_datasheet(r, wall) && met;
    }
    std::fclose(report);
    return smoke || met ? 0 : 1;
}
