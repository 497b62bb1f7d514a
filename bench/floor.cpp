// kelvane-bench-floor: the bare bus work of a whole update, the floor that
// kelvane-bench sets the whole process against in (e). Per board session of
// a plan file (bench/bus_work.h; the recording run of the bench's program
// writes it), the session's cycles as volatile byte accesses on a plain
// 512 KiB buffer of the board's own, as a processor would make them on
// memory. Nothing else: no machine, no program, no images.
//
// Usage: kelvane-bench-floor PLAN          make the bus work, exit 0
//        kelvane-bench-floor --check PLAN  count it instead, exit 0 when
//                                          every session repeats the
//                                          recorded counts, 1 when not
// Exit status 2: the plan cannot be read.
#include "bench/bus_work.h"
#include "hardware/am29f040.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Where the folded reads end up, so that none is left out.
volatile unsigned sink;

} // namespace

int main(int argc, char** argv) {
    bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (argc != 2 && !check) {
        std::fputs("usage: kelvane-bench-floor [--check] PLAN\n", stderr);
        return 2;
    }
    std::FILE* f = std::fopen(argv[argc - 1], "r");
    if (f == nullptr) {
        std::fprintf(stderr, "kelvane-bench-floor: cannot open %s\n", argv[argc - 1]);
        return 2;
    }
    std::vector<bench::BusWork> sessions;
    for (bench::BusWork w; bench::read_bus_work(f, &w);)
        sessions.push_back(w);
    bool at_end = std::feof(f) != 0;
    std::fclose(f);
    if (!at_end || sessions.empty()) {
        std::fputs("kelvane-bench-floor: the plan is not one\n", stderr);
        return 2;
    }
    if (check) {
        for (const bench::BusWork& w : sessions)
            if (!bench::repeats_recording(w))
                return 1;
        return 0;
    }
    // Each board's array of its own, kept to the end as the machine keeps
    // its boards', erased as a chip arrives.
    std::vector<std::unique_ptr<std::uint8_t[]>> chips;
    unsigned seen = 0;
    for (const bench::BusWork& w : sessions) {
        chips.emplace_back(new std::uint8_t[am29f040::CHIP_SIZE]);
        std::memset(chips.back().get(), 0xFF, am29f040::CHIP_SIZE);
        bench::PlainBus bus{chips.back().get()};
        seen += bench::make_bus_work(bus, w);
    }
    sink = seen;
    return 0;
}
