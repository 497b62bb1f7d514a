// kelvane-bench: what a board update costs on the simulated server.
//
// Every figure comes from the program's own code. The whole process: the
// bench's build of kelvane-flash-update (bench/program_start.cpp: the
// program's main and code as the simulator's build has them) run from start
// to exit, the listing with its checksum reads, both answers and the update
// of every board. The update walk: the program's UpdateAllBoards in the
// bench's own process, on a booted machine (each board enumerated with
// FindKvProm, mapped with OpenProm, updated with UpdateBoard: identify, then
// erase, verify, program, verify; unmapped with CloseProm). Standard output
// on /dev/null. What changes between the runs is only what stands behind
// the two windows, put there when the simulated kernel maps them
// (bench/board_windows.h).
//
//   (a) fast timing, 16 boards: the simulated server against the same
//       program over a device that costs nothing (it replays the bytes the
//       chip answered in a recorded run), the whole process in turns, and
//       the update walk alone;
//   (b) the walk against a plain-memory replay of the same bus cycles;
//   (c) data-sheet timing, one board: the projected hardware time on the
//       virtual clock against the floor with the command cycles and the
//       sector-erase windows, and against the naive floor;
//   (d) peak memory per board in the program's own process: the growth from
//       an 8-board to a 16-board machine (both hold all six board types);
//   (e) the whole process against the bare bus work of its update, the
//       floor program kelvane-bench-floor (bench/floor.cpp) making the
//       recorded sessions' cycles on plain buffers, in the same turns as (a);
//       with --instructions, the same two counted by callgrind instead.
//
// Usage: kelvane-bench [--boards N] [--pairs N] [--smoke]
//        kelvane-bench --instructions [--boards N]
//        kelvane-bench --sweep [--out DIR]
// Exit status: 0 every target met, 1 a target missed, 2 the run failed.
#include "bench/board_windows.h"
#include "hardware/am29f040.h"
#include "program/flash.h"
#include "sim/board/clock.h"
#include "sim/description/description.h"
#include "sim/kernel/board_window_watch.h"
#include "sim/runtime.h"
#include "tools/format.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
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
using bench::fail;
using bench::Fixture;
using bench::Recorder;
using bench::Recording;
using bench::Replay;
using bench::ST_COUNT;
using bench::ST_ERASE;
using bench::ST_IDENTIFY;
using bench::STEP_NAMES;

constexpr double WHOLE_RATIO_TARGET = 1.25;      // (a), the median of the pairs
constexpr double WHOLE_RATIO_WORST = 1.5;        // (a), no pair above it
constexpr double DATASHEET_RATIO_TARGET = 1.005; // (c)
constexpr double PEAK_PER_BOARD_TARGET = 0.53;   // (d), MiB: the PROM array itself is 0.5
constexpr double FLOOR_RATIO_TARGET = 3.0;       // (e), the median of the pairs
constexpr int DEFAULT_BOARDS = 16;
constexpr int DEFAULT_PAIRS = 10;
constexpr int SWEEP_BOARDS[] = {1, 2, 4, 8, 16};
constexpr int SWEEP_RUNS = 5;
// Each side of the walk is the best of a few runs, which keeps a busy
// host's hiccups out of the ratios; the plain replay is short, so it takes more.
constexpr int TIMED_RUNS = 5;
constexpr int REPLAY_RUNS = 5;

// Where the bench's own report goes; the program's progress lines go to
// standard output, which the bench points at /dev/null.
std::FILE* report = stderr;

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
        fail(e.what());
    }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

// Every board of the running machine, updated by the program's own update
// walk with the carried images, fixture behind each board's windows. A walk
// that does not update all boards boards ends the bench: the figures would
// be of a different run.
void update_all(Fixture& fixture, int boards) {
    fixture.start();
    sim::watch_board_windows(&fixture);
    int status = UpdateAllBoards();
    sim::watch_board_windows(nullptr);
    if (status != 0)
        fail("a board was not updated");
    if (fixture.sessions != boards)
        fail("not every board was updated");
}

// ---- The plain-memory replay ---------------------------------------------

// The walk's (b): the recorded session's bare bus work (bench/bus_work.h)
// on bench::PlainBus, the floor program's in the bench's own process.

// Where the plain replay's folded reads end up.
volatile unsigned sink;

// ---- The program's own process ---------------------------------------------

void write_file(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr || std::fputs(text.c_str(), f) < 0 || std::fclose(f) != 0)
        fail(("cannot write " + path).c_str());
}

// Where the whole process's files go: the machines' descriptions, the
// operator's answers (written once, the same for every run), the recorded
// run, the peak memory report. Removed at the bench's exit.
class WorkFolder {
public:
    WorkFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string t = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kelvane-bench.XXXXXX";
        if (mkdtemp(t.data()) == nullptr)
            fail("cannot make a work folder");
        dir_ = t;
        answers_ = path("answers");
        write_file(answers_, "y\ny\n");
    }
    ~WorkFolder() {
        for (const std::string& f : files_)
            unlink(f.c_str());
        rmdir(dir_.c_str());
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    // The path of file name in the folder, removed with it.
    std::string path(const std::string& name) {
        std::string p = dir_ + "/" + name;
        if (std::find(files_.begin(), files_.end(), p) == files_.end())
            files_.push_back(p);
        return p;
    }
    // The operator's two answers, y and y: the update, without the NVRAM report.
    const std::string& answers() const { return answers_; }

private:
    std::string dir_;
    std::string answers_;
    std::vector<std::string> files_;
};

// The executable name beside the bench: its build of the program, or the floor.
std::string beside_bench(const char* name) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        fail("cannot find the bench's own file");
    std::string p(self, static_cast<std::size_t>(n));
    return p.substr(0, p.rfind('/') + 1) + name;
}

// Runs args (in a cross build with the configuration's emulator in front,
// after the words of prefix) with environment env, standard input from
// input, standard output on /dev/null; the wall seconds from its start to
// its exit, and its exit status in *status (-1: no exit of its own).
double spawn(std::vector<std::string> args, std::vector<std::string> env, const std::string& input, int* status,
             const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> words = prefix;
    std::string emulator = KELVANE_BENCH_EMULATOR;
    for (std::size_t at = 0; at < emulator.size();) {
        std::size_t end = emulator.find(' ', at);
        if (end == std::string::npos)
            end = emulator.size();
        if (end > at)
            words.push_back(emulator.substr(at, end - at));
        at = end + 1;
    }
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& a : words)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    auto t0 = std::chrono::steady_clock::now();
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        fail(("cannot start " + words[0]).c_str());
    int st = 0;
    if (waitpid(pid, &st, 0) != pid)
        fail("lost a child process");
    double wall = seconds_since(t0);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return wall;
}

// This process's environment less the bench's own variables and the machine.
std::vector<std::string> plain_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "KELVANE_BENCH_", 14) != 0 && std::strncmp(*e, "KELVANE_MACHINE=", 16) != 0)
            env.emplace_back(*e);
    return env;
}

// One start-to-exit run of the program.
struct ProgramRun {
    double wall_s = 0;
    double peak_mib = 0;
};

// The description file of a machine of boards boards in fast timing, in the
// work folder.
std::string whole_machine(WorkFolder& work, int boards) {
    std::string description = work.path("machine-" + std::to_string(boards) + ".toml");
    write_file(description, machine_description(boards, "fast"));
    return description;
}

// Runs the program (update, no NVRAM report) from start to exit on machine,
// with the extra environment extra; the wall time from its start to its
// exit and the peak memory it reported. A run that fails ends the bench.
ProgramRun run_program(WorkFolder& work, const std::string& machine,
                       const std::vector<std::pair<std::string, std::string>>& extra = {},
                       const std::vector<std::string>& prefix = {}) {
    std::string peak_file = work.path("peak");
    unlink(peak_file.c_str());
    std::vector<std::string> env = plain_environment();
    env.push_back("KELVANE_MACHINE=" + machine);
    env.push_back("KELVANE_BENCH_PEAK=" + peak_file);
    for (const auto& [name, value] : extra)
        env.push_back(name + "=" + value);
    int status = 0;
    ProgramRun run;
    run.wall_s = spawn({beside_bench("kelvane-bench-program")}, env, work.answers(), &status, prefix);
    if (status != 0)
        fail("the program did not update every board");
    long kib = -1;
    if (std::FILE* f = std::fopen(peak_file.c_str(), "r")) {
        if (std::fscanf(f, "%ld", &kib) != 1)
            kib = -1;
        std::fclose(f);
    }
    if (kib < 0)
        fail("the program reported no peak memory");
    run.peak_mib = static_cast<double>(kib) / 1024.0;
    return run;
}

// Runs the floor program on plan (check: its --check), the wall seconds; a
// run that fails ends the bench.
double run_floor(WorkFolder& work, const std::string& plan, bool check = false,
                 const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> args = {beside_bench("kelvane-bench-floor")};
    if (check)
        args.push_back("--check");
    args.push_back(plan);
    int status = 0;
    double wall = spawn(args, plain_environment(), work.answers(), &status, prefix);
    if (status == 1)
        fail("the floor's bus work does not make the recorded sessions' reads and writes");
    if (status != 0)
        fail("the floor program failed");
    return wall;
}

// Records a whole run of the program on machine: its tapes in tapes, the
// floor's plan in plan, checked to repeat the recorded counts.
void record_whole(WorkFolder& work, const std::string& machine, const std::string& tapes, const std::string& plan) {
    run_program(work, machine, {{"KELVANE_BENCH_RECORD", tapes}, {"KELVANE_BENCH_PLAN", plan}});
    run_floor(work, plan, true);
}

// The middle of values (the mean of the middle two of an even count).
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// (a) over the whole process and (d). True when their targets are met.
bool run_whole(WorkFolder& work, int boards, int pairs, bool smoke) {
    // Every run on the one processor the bench is on (the runs inherit it):
    // a run moved between processors, or onto one whose caches another
    // process holds, is slowed by a fifth at times.
    cpu_set_t all, one;
    int cpu = sched_getcpu();
    bool pinned = cpu >= 0 && sched_getaffinity(0, sizeof all, &all) == 0;
    if (pinned) {
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pinned = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    std::string machine = whole_machine(work, boards);
    std::string tapes = work.path("tapes"), plan = work.path("plan");
    record_whole(work, machine, tapes, plan);

    // The sides in turn, each pair six runs in the order simulated, free,
    // floor, floor, free, simulated (the next pair the other way round),
    // each side the better of its two: a neighbour's load on a shared host,
    // which slows a whole run by half at times, then falls on all alike,
    // and a single slowed run does not make the pair. (a) sets the
    // simulated side against the free one, (e) against the floor.
    std::vector<double> sim_s, free_s, floor_s, ratios, floor_ratios;
    double sim_peak = 0;
    auto simulated = [&] {
        ProgramRun run = run_program(work, machine);
        sim_peak = run.peak_mib;
        return run.wall_s;
    };
    auto costs_nothing = [&] { return run_program(work, machine, {{"KELVANE_BENCH_REPLAY", tapes}}).wall_s; };
    auto bare = [&] { return run_floor(work, plan); };
    for (int pair = 0; pair < pairs; ++pair) {
        double s1, s2, f1, f2, b1, b2;
        if (pair % 2 == 0) {
            s1 = simulated();
            f1 = costs_nothing();
            b1 = bare();
            b2 = bare();
            f2 = costs_nothing();
            s2 = simulated();
        } else {
            b1 = bare();
            f1 = costs_nothing();
            s1 = simulated();
            s2 = simulated();
            f2 = costs_nothing();
            b2 = bare();
        }
        double s = std::min(s1, s2), f = std::min(f1, f2), b = std::min(b1, b2);
        sim_s.push_back(s);
        free_s.push_back(f);
        floor_s.push_back(b);
        ratios.push_back(s / f);
        floor_ratios.push_back(s / b);
    }
    if (pinned)
        sched_setaffinity(0, sizeof all, &all);
    double ratio = median(ratios);
    double worst = *std::max_element(ratios.begin(), ratios.end());
    double best = *std::min_element(ratios.begin(), ratios.end());
    bool met = ratio <= WHOLE_RATIO_TARGET && worst <= WHOLE_RATIO_WORST;
    double floor_ratio = median(floor_ratios);
    bool floor_met = floor_ratio <= FLOOR_RATIO_TARGET;
    std::fprintf(report, "fast timing, %d boards, the whole process: kelvane-flash-update from start to exit\n",
                 boards);
    std::fprintf(report, "  (the listing with its checksum reads, both answers, the update of every board)\n");
    std::fprintf(report, "  simulated server:      %.3f s wall (median of %d pairs), %.1f ms per board\n",
                 median(sim_s), pairs, median(sim_s) / boards * 1e3);
    std::fprintf(report, "  device that costs nothing: %.3f s wall, %.1f ms per board\n", median(free_s),
                 median(free_s) / boards * 1e3);
    std::fprintf(report, "  bare bus work of the update (kelvane-bench-floor): %.3f s wall, %.1f ms per board\n",
                 median(floor_s), median(floor_s) / boards * 1e3);
    std::fprintf(report,
                 "  (a) whole process, simulated / device that costs nothing: %.2f, the median of %d pairs "
                 "(%.2f to %.2f) (target <= %.2f, none above %.1f: %s)\n",
                 ratio, pairs, best, worst, WHOLE_RATIO_TARGET, WHOLE_RATIO_WORST, verdict(met));
    std::fprintf(report,
                 "  (e) whole process / bare bus work: %.2f, the median of %d pairs (%.2f to %.2f) "
                 "(target <= %.1f: %s)\n",
                 floor_ratio, pairs, *std::min_element(floor_ratios.begin(), floor_ratios.end()),
                 *std::max_element(floor_ratios.begin(), floor_ratios.end()), FLOOR_RATIO_TARGET, verdict(floor_met));
    met = met && floor_met;
    if (smoke)
        return met;

    std::string eight = whole_machine(work, 8);
    double peak8 = run_program(work, eight).peak_mib;
    double peak16 = boards == 16 ? sim_peak : run_program(work, whole_machine(work, 16)).peak_mib;
    double per_board = (peak16 - peak8) / 8;
    std::fprintf(report, "  peak memory of the program's process: %.1f MiB with 8 boards, %.1f MiB with 16\n", peak8,
                 peak16);
    std::fprintf(report, "  (d) peak memory per board: %.3f MiB (target <= %.2f: %s)\n", per_board,
                 PEAK_PER_BOARD_TARGET, verdict(per_board <= PEAK_PER_BOARD_TARGET));
    return met && per_board <= PEAK_PER_BOARD_TARGET;
}

// The instructions callgrind counted in the run that wrote out.
double callgrind_total(const std::string& out) {
    unsigned long long n = 0;
    bool found = false;
    if (std::FILE* f = std::fopen(out.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "summary: %llu", &n) == 1)
                found = true;
        std::fclose(f);
    }
    if (!found)
        fail(("no instruction count in " + out).c_str());
    return static_cast<double>(n);
}

// (e) in instructions: the whole process and the floor, each run once under
// callgrind (valgrind), which counts every instruction either executes.
// True when the target is met.
bool run_instructions(int boards) {
    WorkFolder work;
    std::string machine = whole_machine(work, boards);
    std::string tapes = work.path("tapes"), plan = work.path("plan");
    record_whole(work, machine, tapes, plan);
    auto callgrind = [&](const std::string& out) {
        return std::vector<std::string>{"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, "-q"};
    };
    std::string sim_out = work.path("callgrind.program"), floor_out = work.path("callgrind.floor");
    run_program(work, machine, {}, callgrind(sim_out));
    run_floor(work, plan, false, callgrind(floor_out));
    double whole = callgrind_total(sim_out), floor = callgrind_total(floor_out);
    double ratio = whole / floor;
    std::fprintf(report, "fast timing, %d boards, instructions (callgrind) from start to exit\n", boards);
    std::fprintf(report, "  whole process: %.1f million (%.1f a board); bare bus work: %.1f million (%.1f a board)\n",
                 whole / 1e6, whole / 1e6 / boards, floor / 1e6, floor / 1e6 / boards);
    std::fprintf(report, "  (e) whole process / bare bus work, in instructions: %.2f (target <= %.1f: %s)\n", ratio,
                 FLOOR_RATIO_TARGET, verdict(ratio <= FLOOR_RATIO_TARGET));
    return ratio <= FLOOR_RATIO_TARGET;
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

// (a) over the update walk alone, and (b); both for the record.
void run_walk(int boards, bool smoke) {
    int runs = smoke ? 1 : TIMED_RUNS;
    // The chip's answers, one board of each type, from a machine of its own.
    Recorder recorder;
    boot(boards, "fast");
    update_all(recorder, boards);
    sim::halt();
    std::uint64_t reads = 0, writes = 0;
    for (const auto& [key, rec] : recorder.recordings) {
        if (!bench::repeats_recording(bench::bus_work_of(rec)))
            fail(("the plain replay does not repeat the bus cycles of " + key).c_str());
        reads = rec.reads;
        writes = rec.writes;
    }

    // The two sides in turn, so that a neighbour's load on a shared host
    // falls on both alike; the best of each.
    Fixture kernel_mappings;
    std::map<std::string, bench::Tape> tapes = bench::tapes_of(recorder.recordings);
    Replay replay(tapes);
    double sim_s = 0, free_s = 0;
    for (int run = 0; run < runs; ++run) {
        double s = timed_update(boards, kernel_mappings);
        double f = timed_update(boards, replay);
        sim_s = run == 0 ? s : std::min(sim_s, s);
        free_s = run == 0 ? f : std::min(free_s, f);
    }

    bench::BusWork cpu = bench::bus_work_of(recorder.recordings.at(bench::session_key("cpu", 0)));
    std::vector<std::uint8_t> plain(CHIP_SIZE, 0xFF);
    bench::PlainBus base{plain.data()};
    double plain_s = 0;
    unsigned seen = 0;
    for (int run = 0; run < (smoke ? 1 : REPLAY_RUNS); ++run) {
        auto t0 = std::chrono::steady_clock::now();
        for (int b = 0; b < boards; ++b)
            seen += bench::make_bus_work(base, cpu);
        double s = seconds_since(t0);
        if (run == 0 || s < plain_s)
            plain_s = s;
    }
    sink = seen;

    double accesses = static_cast<double>(reads + writes);
    double ratio_a = sim_s / free_s;
    std::fprintf(report, "fast timing, %d boards, the update walk alone: the program's UpdateBoard on every board\n",
                 boards);
    std::fprintf(report, "  bus cycles per board:  %llu reads, %llu writes\n", static_cast<unsigned long long>(reads),
                 static_cast<unsigned long long>(writes));
    std::fprintf(report, "  simulated server:      %.3f s wall (best of %d), %.1f ms per board, %.2f ns a cycle\n",
                 sim_s, runs, sim_s / boards * 1e3, sim_s / boards / accesses * 1e9);
    std::fprintf(report, "  device that costs nothing: %.3f s wall, %.1f ms per board, %.2f ns a cycle\n", free_s,
                 free_s / boards * 1e3, free_s / boards / accesses * 1e9);
    std::fprintf(report, "  plain-memory replay:   %.3f s wall, %.1f ms per board, %.2f ns a cycle\n", plain_s,
                 plain_s / boards * 1e3, plain_s / boards / accesses * 1e9);
    std::fprintf(report, "  (a) update walk only, simulated / device that costs nothing: %.2f (for the record)\n",
                 ratio_a);
    std::fprintf(report, "  (b) update walk, simulated / plain-memory replay: %.2f (for the record)\n",
                 sim_s / plain_s);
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

// Runs gnuplot on script; false when there is no gnuplot to run, or it
// failed. Where there is none, the shell that popen starts has often ended
// before the script is written: the write must fail, not end the bench by
// SIGPIPE, which is ignored while it is made.
bool gnuplot(const std::string& script) {
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGPIPE, &ignore, &before) != 0)
        return false;
    std::FILE* p = popen("gnuplot 2>&1", "w");
    bool drawn = false;
    if (p != nullptr) {
        bool written = std::fputs(script.c_str(), p) >= 0 && std::fflush(p) == 0;
        drawn = pclose(p) == 0 && written;
    }
    sigaction(SIGPIPE, &before, nullptr);
    return drawn;
}

// The sweep: the whole process's wall time and peak memory with 1 to 16
// boards, and one board's timeline on data-sheet timing; both plotted.
int run_sweep(const std::string& dir) {
    WorkFolder work;
    std::fprintf(report, "fast timing, the whole process of kelvane-flash-update per machine\n");
    std::fprintf(report, "  %6s %10s %12s %10s\n", "boards", "wall s", "ms a board", "peak MiB");
    std::string sweep = "# boards wall_s peak_mib\n";
    for (int boards : SWEEP_BOARDS) {
        // The median of a few runs: a single one on a shared host is noisy.
        std::string machine = whole_machine(work, boards);
        std::vector<double> walls;
        ProgramRun m;
        for (int run = 0; run < SWEEP_RUNS; ++run) {
            m = run_program(work, machine);
            walls.push_back(m.wall_s);
        }
        m.wall_s = median(walls);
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
                      "set title 'kelvane-bench --sweep: the whole process of a fast-timing update'\n"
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
    std::fputs("usage: kelvane-bench [--boards N] [--pairs N] [--smoke]\n"
               "       kelvane-bench --instructions [--boards N]\n"
               "       kelvane-bench --sweep [--out DIR]\n",
               stderr);
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    int boards = DEFAULT_BOARDS;
    int pairs = DEFAULT_PAIRS;
    bool smoke = false, sweep = false, instructions = false;
    std::string out = ".";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--boards" && i + 1 < argc) {
            boards = std::atoi(argv[++i]);
            if (boards < 1 || boards > 16)
                usage();
        } else if (a == "--pairs" && i + 1 < argc) {
            pairs = std::atoi(argv[++i]);
            if (pairs < 1 || pairs > 100)
                usage();
        } else if (a == "--smoke") {
            smoke = true; // a quick run that checks the bench works, not the targets
        } else if (a == "--instructions") {
            instructions = true;
        } else if (a == "--sweep") {
            sweep = true;
        } else if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else {
            usage();
        }
    }

    // The report on the original standard output; the program's progress
    // lines to /dev/null, as a terminal would show them at no cost here.
    std::fflush(stdout);
    int fd = dup(STDOUT_FILENO);
    if (fd < 0 || (report = fdopen(fd, "w")) == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr)
        fail("cannot redirect standard output");
    std::setvbuf(report, nullptr, _IOLBF, 0);
    if (sweep)
        return run_sweep(out);
    if (instructions)
        return run_instructions(boards) ? 0 : 1;

    bool met;
    {
        WorkFolder work;
        met = run_whole(work, boards, smoke ? 1 : pairs, smoke);
    }
    run_walk(boards, smoke);
    if (!smoke) {
        double wall = 0;
        Recording r = datasheet_run(&wall);
        met = run_datasheet(r, wall) && met;
    }
    std::fclose(report);
    return smoke || met ? 0 : 1;
}
