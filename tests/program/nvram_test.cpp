// The NVRAM report's own waiting: a busy device-tree device is opened again
// after a pause on the platform's clock, never in a spinning loop.
#include "program/nvram.h"
#include "sim/clock.h"
#include "sim/description.h"
#include "sim/runtime.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NvramReport, BusyDeviceTreeIsRetriedAfterPauses) {
    sim::boot(sim::parse_description(R"(
[faults]
openprom-busy = 3
[[node]]
board = 0
type = "cpu"
)",
                                     "busy.toml"));
    std::uint64_t before = sim::clock().now();
    testing::internal::CaptureStderr();
    // This test process loads no driver, so the board device is missing: the
    // report gets past the device tree and stops at the board.
    EXPECT_EQ(get_nvram_settings("/dev/quarlet:0"), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "cannot open /dev/quarlet:0: No such file or directory\n");
    EXPECT_EQ(sim::clock().now() - before, 3 * 5'000'000'000ull); // three 5 s pauses
    sim::halt();
}

} // namespace
