// The boot: a machine is up only once sim::boot has brought it up, every
// part of it at once, and goes down whole with sim::halt; nothing boots on
// first use.
#include "tests/driver/fixture.h"

#include "platform/host.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace drivertest {
namespace {

// With no machine booted, a platform call or a kernel service is the
// simulator's misuse: one message and the end of the process, never a
// machine made on the spot.
TEST(BootDeathTest, NothingRunsWithoutABootedMachine) {
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"open", [] { kvh_open("/dev/openprom", KVH_O_RDONLY); }},
        {"sysinfo",
         [] {
             char buf[64];
             kvh_sysinfo(KVH_SI_PLATFORM, buf, sizeof buf);
         }},
        {"mlockall", [] { kvh_mlockall(KVH_MCL_CURRENT); }},
        {"kstat_open", [] { kvh_kstat_open(); }},
        {"instance_count", [] { sim::instance_count(); }},
    };
    sim::halt();
    for (const auto& [name, call] : calls)
        EXPECT_DEATH(call(), "^kelvane-sim: no machine is running \\(sim::boot\\)\n$") << name;
}

class Boot : public DriverTest {};

// One boot brings up the firmware's tree, the kernel's statistics, the
// kernel with its driver attached and its device files; halt takes them
// down with the process's descriptors.
TEST_F(Boot, BringsEveryPartUpAndHaltTakesThemDown) {
    std::unique_ptr<sim::Machine> m = make_machine({board(3)});
    m->kstats.push_back(sim::KstatInstance{0, 0x00021301u, false});
    boot(std::move(m));
    int tree = kvh_open("/dev/openprom", KVH_O_RDONLY);
    EXPECT_GE(tree, 0);
    kvh_kstat* kc = kvh_kstat_open();
    ASSERT_NE(kc, nullptr);
    std::uint32_t bsr = 0;
    EXPECT_EQ(kvh_kstat_read_u32(kc, "unix", 0, "zdv", "bsr", &bsr), 0);
    EXPECT_EQ(bsr, 0x00021301u);
    EXPECT_EQ(kvh_kstat_close(kc), 0);
    ASSERT_TRUE(sim::module_loaded());
    ASSERT_EQ(sim::instance_count(), 1);
    EXPECT_TRUE(sim::instance_attached(0));
    ASSERT_EQ(sim::minor_nodes(0).size(), 1u);
    int board_fd = kvh_open(("/dev/quarlet:" + sim::minor_nodes(0)[0]).c_str(), KVH_O_RDONLY);
    EXPECT_GE(board_fd, 0);
    sim::halt();
    EXPECT_EQ(kvh_close(tree), -1); // the descriptors went with the machine
    EXPECT_EQ(kvh_close(board_fd), -1);
}

} // namespace
} // namespace drivertest
