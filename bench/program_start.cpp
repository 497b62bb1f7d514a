// The bench's build of kelvane-flash-update: the program's own main and
// code, started as the simulated process starts one (the machine the
// environment names comes up, then the program's main runs on it), with the
// bench's hands behind the PROM windows where the environment asks for them:
//
//   KELVANE_BENCH_RECORD=FILE  every board session recorded, the tapes
//                              written to FILE when main returns;
//   KELVANE_BENCH_PLAN=FILE    with RECORD, the floor's plan of the run
//                              (bench/bus_work.h) written to FILE too;
//   KELVANE_BENCH_REPLAY=FILE  the device that costs nothing behind every
//                              window, replaying FILE's tapes;
//   KELVANE_BENCH_PEAK=FILE    the process's peak memory (VmHWM, KiB)
//                              written to FILE when main returns.
//
// With none of them the process is the simulated program's as it ships for
// the simulator. The link wraps main as sim/process_start.cpp's does.
#include "bench/board_windows.h"
#include "sim/description/machine_folder.h"
#include "sim/kernel/board_window_watch.h"
#include "sim/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int __real_main(int argc, char** argv);

namespace {

// The value of environment variable name, or empty.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

// This process's peak resident memory in KiB, from its own status.
long peak_kib() {
    long kib = -1;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
                break;
        std::fclose(f);
    }
    return kib;
}

} // namespace

// Boots the machine the environment names, puts the bench's recorder or
// replay behind the windows as asked, runs the program's main, and leaves
// the tapes and the peak where asked.
extern "C" int __wrap_main(int argc, char** argv) {
    std::string record = env("KELVANE_BENCH_RECORD"), replay = env("KELVANE_BENCH_REPLAY"),
                peak = env("KELVANE_BENCH_PEAK"), plan = env("KELVANE_BENCH_PLAN");
    // The tapes are read in before the machine comes up: the device's cost,
    // not the program's, but inside the process's time.
    std::unique_ptr<bench::TapeFile> tapes;
    std::unique_ptr<bench::Fixture> fixture;
    bench::Recorder* recorder = nullptr;
    if (!replay.empty()) {
        tapes = std::make_unique<bench::TapeFile>(replay);
        fixture = std::make_unique<bench::Replay>(tapes->tapes());
    } else if (!record.empty()) {
        auto r = std::make_unique<bench::Recorder>();
        recorder = r.get();
        fixture = std::move(r);
    }
    sim::boot(sim::machine_from_environment(argc > 0 ? argv[0] : nullptr));
    if (fixture)
        sim::watch_board_windows(fixture.get());
    int status = __real_main(argc, argv);
    sim::watch_board_windows(nullptr);
    if (recorder != nullptr && !bench::write_tapes(record, recorder->recordings))
        bench::fail("cannot write the recorded run");
    if (recorder != nullptr && !plan.empty() && !bench::write_plan(plan, *recorder))
        bench::fail("cannot write the floor's plan");
    if (!peak.empty()) {
        std::FILE* f = std::fopen(peak.c_str(), "w");
        if (f == nullptr || std::fprintf(f, "%ld\n", peak_kib()) < 0 || std::fclose(f) != 0)
            bench::fail("cannot write the peak memory");
    }
    return status;
}
