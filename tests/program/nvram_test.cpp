// The NVRAM report's own waiting: a busy device-tree device is opened again
// after a pause on the platform's clock, never in a spinning loop, and the
// whole wait is bounded.
#include "program/nvram.h"
#include "sim/board/clock.h"
#include "sim/description/description.h"
#include "sim/runtime.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* const BUSY_NOTICE = "/dev/openprom is busy; trying again every second for up to 30 seconds.\n";

std::string busy_machine(int opens) {
    return "[faults]\nopenprom-busy = " + std::to_string(opens) + "\n[[node]]\nboard = 0\ntype = \"cpu\"\n";
}

TEST(NvramReport, BusyDeviceTreeIsRetriedAfterPauses) {
    sim::boot(sim::parse_description(busy_machine(3), "busy.toml"));
    std::uint64_t before = sim::clock().now();
    testing::internal::CaptureStderr();
    // This test process loads no driver, so the board device is missing: the
    // report gets past the device tree and stops at the board.
    EXPECT_EQ(get_nvram_settings("/dev/quarlet:0"), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    // One notice at the first busy answer, not one per try.
    EXPECT_EQ(err, std::string(BUSY_NOTICE) + "cannot open /dev/quarlet:0: No such file or directory\n");
    EXPECT_EQ(sim::clock().now() - before, 3 * 1'000'000'000ull); // three 1 s pauses
    sim::halt();
}

TEST(NvramReport, DeviceTreeBusyForGoodEndsWithStatusOneAfterTheBound) {
    EXPECT_EXIT(
        {
            sim::boot(sim::parse_description(busy_machine(1000000), "busy.toml"));
            get_nvram_settings("/dev/quarlet:0");
        },
        testing::ExitedWithCode(1),
        "^/dev/openprom is busy; trying again every second for up to 30 seconds.\n"
        "/dev/openprom is still busy after 30 seconds; giving up before anything is written.\n$");
}

} // namespace
