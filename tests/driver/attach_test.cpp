// Module load and unload, attach and detach, device naming and getinfo.
#include "fixture.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace drivertest {
namespace {

using Console = std::vector<std::string>;

// The tests here share DriverTest's setup and add no state of their own. Each boots its own
// machine with the boards it needs, because attach runs during the boot and what it printed or
// left behind is what gets checked.
class Attach : public DriverTest {};

// One row of the naming table. An empty board_no or portid means the node lacks that property,
// which is a different input from the value -1, though the row with board# -1 expects both to lead
// to the port id.
struct NamingCase {
    const char* what;
    std::optional<int> board_no;
    std::optional<int> portid;
    const char* minor_name;
};

// The minor name is the board number in lowercase hex: 31 is 0x1f, so the node is "1f". Without a
// usable board# the qpt-portid supplies the number, and with neither it is 0.
TEST_F(Attach, NamesTheDeviceByTheBoardNumberInHex) {
    // clang-format off
    const NamingCase cases[] = {
        {"no board#", std::nullopt, std::nullopt, "0"},
        {"board# 10", 10, std::nullopt, "a"},
        {"board# 31", 31, std::nullopt, "1f"},
        {"qpt-portid only", std::nullopt, 5, "5"},
        {"board# -1 with qpt-portid", -1, 7, "7"},
        {"board# wins over qpt-portid", 3, 9, "3"},
    };
    // clang-format on
    for (const NamingCase& c : cases) {
        SCOPED_TRACE(c.what);
        Board b = board(0);
        // Both properties are overwritten even when the case leaves them empty, so that a number
        // set by board(0) cannot decide the name.
        b.board_no = c.board_no;
        b.portid = c.portid;
        boot({b});
        EXPECT_TRUE(sim::instance_attached(0));
        EXPECT_EQ(sim::minor_nodes(0), std::vector<std::string>{c.minor_name});
        // Opening by the expected name shows that the node can be reached by its path, not just
        // that it is listed.
        int fd = kvh_open((std::string("/dev/quarlet:") + c.minor_name).c_str(), KVH_O_RDWR);
        EXPECT_GE(fd, 0);
        kvh_close(fd);
        EXPECT_EQ(sim::console(), Console{});
        // Ends this case's machine so that the next one boots afresh. The test framework calls
        // TearDown once more after the test, so it must bear being called with nothing booted
        // since.
        TearDown();
    }
}

// Instance numbers follow the order of the boards in the tree, not their board numbers: board 4
// comes first and is instance 0, board 2 is instance 1.
TEST_F(Attach, OneInstancePerQuarletNodeInTreeOrder) {
    boot({board(4), board(2)});
    ASSERT_EQ(sim::instance_count(), 2);
    EXPECT_EQ(sim::minor_nodes(0), std::vector<std::string>{"4"});
    EXPECT_EQ(sim::minor_nodes(1), std::vector<std::string>{"2"});
}

// Each attached instance is announced in the system log by its device path,
// each node with its unit address (a board's number, a register set's
// physical address), so that no two boards share one; ddi_pathname gives the
// same path.
TEST_F(Attach, AnnouncesEachInstanceByItsOwnPath) {
    // This board tells the two unit addresses apart. Its parent node takes the port id 9, while
    // the register sets stay those of board 3, which gives zdv@9,0 above quarlet@1c3,0.
    Board by_portid = board(3);
    by_portid.board_no = -1;
    by_portid.portid = 9;
    Board unnumbered = board(5);
    // With no number at all the parent node has no unit address, so its path part is plain /zdv.
    // The child's 1c5 still comes from board 5's register set.
    unnumbered.board_no = std::nullopt;
    boot({board(4), board(10), by_portid, unnumbered});
    const std::vector<std::string> paths = {"/zdv@4,0/quarlet@1c4,0", "/zdv@a,0/quarlet@1ca,0",
                                            "/zdv@9,0/quarlet@1c3,0", "/zdv/quarlet@1c5,0"};
    Console announced;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        int instance = static_cast<int>(i);
        ASSERT_TRUE(sim::instance_attached(instance)) << i;
        announced.push_back("quarlet" + std::to_string(i) + " is " + paths[i] + "\n");
        char path[ddi::MAXPATHLEN];
        // Filling the buffer with a non-zero byte makes the string comparison depend on
        // ddi_pathname writing its own terminator.
        std::memset(path, 'x', sizeof path);
        EXPECT_EQ(ddi::ddi_pathname(sim::instance_node(instance), path), path);
        EXPECT_EQ(std::string(path), paths[i]);
    }
    EXPECT_EQ(sim::system_log(), announced);
    EXPECT_EQ(sim::console(), Console{}); // the system log's only
}

TEST_F(Attach, SixteenRegisterSetsAttachSilently) {
    boot({board(1, 16)});
    EXPECT_TRUE(sim::instance_attached(0));
    EXPECT_EQ(sim::console(), Console{});
    // The top four bits of a mapping offset choose the register set, each set having a slot of
    // 0x10000000 bytes. 0xF0000000 is therefore the start of set 15, the last of sixteen. The
    // entry returns a page frame number, the physical address shifted right by 13 for 8 KiB pages.
    EXPECT_EQ(cb().cb_mmap(dev(0), static_cast<ddi::off_t>(0xF0000000u), KVH_PROT_READ),
              static_cast<int>(regset(1, 15).phys >> 13));
}

// Too many sets limit the attach instead of failing it. A seventeenth slot would start at 16 *
// 0x10000000 = 0x100000000, which no longer fits in a 32-bit offset.
TEST_F(Attach, SeventeenRegisterSetsAreLimitedToSixteen) {
    boot({board(1, 17)});
    EXPECT_TRUE(sim::instance_attached(0));
    EXPECT_EQ(sim::console(),
              (Console{"NOTICE: quarlet0, mmap access limited.\n", "NOTICE: quarlet0, nregs (17) > limit (16)\n"}));
    // Set 15 must still map after the limit is applied, so the cut falls behind the sixteenth set
    // and not before it.
    EXPECT_EQ(cb().cb_mmap(dev(0), static_cast<ddi::off_t>(0xF0000000u), KVH_PROT_READ),
              static_cast<int>(regset(1, 15).phys >> 13));
}

TEST_F(Attach, NoRegisterSetFailsAndLeavesNothing) {
    boot({board(1, 0)});
    EXPECT_FALSE(sim::instance_attached(0));
    EXPECT_EQ(sim::console(), Console{"NOTICE: quarlet0, no reg entries to mmap!\n"});
    EXPECT_TRUE(sim::minor_nodes(0).empty());
    EXPECT_EQ(kvh_open("/dev/quarlet:1", KVH_O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    void* result = nullptr;
    // This command finds the node through the instance's record, so its failure shows that the
    // failed attach kept no record. The device number travels in the pointer argument itself.
    EXPECT_EQ(
        sim::driver_ops()->devo_getinfo(nullptr, ddi::DDI_INFO_DEVT2DEVINFO, reinterpret_cast<void*>(dev(0)), &result),
        ddi::DDI_FAILURE);
}

TEST_F(Attach, AnUnmappableSetFailsTheAttach) {
    Board b = board(1, 3);
    // The last of three sets fails, so two have already succeeded when the attach must be undone.
    // The 2 in the warning is the set's index, counted from zero.
    b.regs[2].unmappable = true;
    boot({b});
    EXPECT_FALSE(sim::instance_attached(0));
    EXPECT_EQ(sim::console(), Console{"WARNING: flash_attach0: mmap 2 failed\n"});
    EXPECT_TRUE(sim::minor_nodes(0).empty());
    EXPECT_EQ(kvh_open("/dev/quarlet:1", KVH_O_RDWR), -1);
}

// An unknown size does not fail the attach; the set counts as having size 0. Offset 0x10000000 is
// set 1 at offset 0 within it, and since 0 >= 0 even the first byte is out of range. The message
// gives both offsets.
TEST_F(Attach, ASetOfUnknownSizeMapsNothing) {
    Board b = board(1, 2);
    b.regs[1].size_unknown = true;
    boot({b});
    EXPECT_TRUE(sim::instance_attached(0));
    EXPECT_EQ(cb().cb_mmap(dev(0), 0x10000000, KVH_PROT_READ), -1);
    EXPECT_EQ(sim::console(), Console{"quarlet0 slot offset 10000000 (0) >= reg size 0\n"});
}

TEST_F(Attach, SystemFaultsFailTheAttachWithoutRemains) {
    struct Fault {
        const char* what;
        void (*set)(sim::Machine&);
        Console console;
    };
    const Fault faults[] = {
        {"record cannot be allocated", [](sim::Machine& m) { m.kernel_faults.soft_state_zalloc_fails = true; }, {}},
        {"record cannot be fetched", [](sim::Machine& m) { m.kernel_faults.soft_state_get_fails = true; }, {}},
        {"minor node cannot be made",
         [](sim::Machine& m) { m.kernel_faults.minor_node_fails = true; },
         {"WARNING: quarlet0, cannot create minor node 1\n"}},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.what);
        auto m = make_machine({board(1)});
        f.set(*m);
        boot(std::move(m));
        EXPECT_FALSE(sim::instance_attached(0));
        EXPECT_TRUE(sim::minor_nodes(0).empty());
        EXPECT_EQ(kvh_open("/dev/quarlet:1", KVH_O_RDWR), -1);
        EXPECT_EQ(sim::console(), f.console);
        TearDown();
    }
}

// The calls among those that make and unmake an instance, in their order.
std::vector<std::string> lifecycle_calls() {
    std::vector<std::string> out;
    // Other services are dropped, so calls between these do not disturb the expected lists. A new
    // call that makes or unmakes part of an instance must be added here before the order tests can
    // see it.
    for (const std::string& c : sim::service_calls())
        if (c == "ddi_soft_state_zalloc" || c == "ddi_soft_state_free" || c == "ddi_create_minor_node" ||
            c == "ddi_remove_minor_node" || c == "ddi_map_regs" || c == "ddi_unmap_regs" || c == "ddi_report_dev")
            out.push_back(c);
    return out;
}

// Detach removes the minor nodes before it frees the record, and a failing
// attach unwinds what it made in reverse: node, then record.
TEST_F(Attach, MakingAndUnmakingInTheirOrder) {
    using Calls = std::vector<std::string>;
    boot({board(1)});
    // The register set is mapped only during the attach and unmapped again before the device is
    // announced. That is why the detach below has no mapping to undo.
    EXPECT_EQ(lifecycle_calls(), (Calls{"ddi_soft_state_zalloc", "ddi_create_minor_node", "ddi_map_regs",
                                        "ddi_unmap_regs", "ddi_report_dev"}));
    // Without this the attach calls would still head the list compared after the detach.
    sim::clear_service_calls();
    EXPECT_EQ(sim::detach_instance(0, ddi::DDI_DETACH), ddi::DDI_SUCCESS);
    EXPECT_EQ(lifecycle_calls(), (Calls{"ddi_remove_minor_node", "ddi_soft_state_free"}));
    TearDown();

    Board b = board(1, 3);
    b.regs[2].unmappable = true;
    boot({b});
    EXPECT_FALSE(sim::instance_attached(0));
    // Three maps but two unmaps: sets 0 and 1 are each released before the next is mapped, and the
    // failed map of set 2 leaves nothing to release. Only the node and the record remain to be
    // undone.
    EXPECT_EQ(lifecycle_calls(),
              (Calls{"ddi_soft_state_zalloc", "ddi_create_minor_node", "ddi_map_regs", "ddi_unmap_regs", "ddi_map_regs",
                     "ddi_unmap_regs", "ddi_map_regs", "ddi_remove_minor_node", "ddi_soft_state_free"}));
    TearDown();

    auto m = make_machine({board(1)});
    m->kernel_faults.minor_node_fails = true;
    boot(std::move(m));
    // The driver calls ddi_remove_minor_node even though creating the node failed, so the
    // unwinding is the same as for a later failure, and no register set is mapped.
    EXPECT_EQ(lifecycle_calls(), (Calls{"ddi_soft_state_zalloc", "ddi_create_minor_node", "ddi_remove_minor_node",
                                        "ddi_soft_state_free"}));
}

// A page frame the host cannot find fails that set's attach, as a mapping
// that fails does, instead of recording the invalid frame.
TEST_F(Attach, NoPageFrameFailsTheAttach) {
    auto m = make_machine({board(1)});
    m->kernel_faults.kpfnum_invalid = true;
    boot(std::move(m));
    EXPECT_FALSE(sim::instance_attached(0));
    EXPECT_TRUE(sim::minor_nodes(0).empty());
    EXPECT_EQ(sim::console(), Console{"WARNING: flash_attach0: mmap 0 failed\n"});
}

TEST_F(Attach, DetachRemovesDeviceAndRecord) {
    boot({board(1), board(2)});
    EXPECT_EQ(sim::detach_instance(0, ddi::DDI_DETACH), ddi::DDI_SUCCESS);
    EXPECT_TRUE(sim::minor_nodes(0).empty());
    EXPECT_EQ(kvh_open("/dev/quarlet:1", KVH_O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    void* result = nullptr;
    EXPECT_EQ(
        sim::driver_ops()->devo_getinfo(nullptr, ddi::DDI_INFO_DEVT2DEVINFO, reinterpret_cast<void*>(dev(0)), &result),
        ddi::DDI_FAILURE);
    int fd = kvh_open("/dev/quarlet:2", KVH_O_RDWR); // the other board is untouched
    EXPECT_GE(fd, 0);
    kvh_close(fd);
    // Attaching the same instance number again succeeds and yields the same name, so the detach
    // left nothing that blocks a new attach.
    EXPECT_EQ(sim::attach_instance(0, ddi::DDI_ATTACH), ddi::DDI_SUCCESS);
    EXPECT_EQ(sim::minor_nodes(0), std::vector<std::string>{"1"});
}

// The device stays open across suspend and resume, so the open state, the node and the recorded
// page frames must all survive.
TEST_F(Attach, SuspendAndResumeChangeNothing) {
    boot({board(1)});
    int fd = kvh_open("/dev/quarlet:1", KVH_O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sim::detach_instance(0, ddi::DDI_SUSPEND), ddi::DDI_SUCCESS);
    EXPECT_EQ(sim::attach_instance(0, ddi::DDI_RESUME), ddi::DDI_SUCCESS);
    // A command that is neither of the two known ones is refused in both directions. The checks
    // below also show that the refusals changed nothing.
    EXPECT_EQ(sim::detach_instance(0, static_cast<ddi::ddi_detach_cmd_t>(2)), ddi::DDI_FAILURE);
    EXPECT_EQ(sim::attach_instance(0, static_cast<ddi::ddi_attach_cmd_t>(2)), ddi::DDI_FAILURE);
    EXPECT_EQ(sim::minor_nodes(0), std::vector<std::string>{"1"});
    EXPECT_EQ(kvh_open("/dev/quarlet:1", KVH_O_RDWR), -1); // still open
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(cb().cb_mmap(dev(0), 0, KVH_PROT_READ), static_cast<int>(regset(1, 0).phys >> 13));
    kvh_close(fd);
}

TEST_F(Attach, GetinfoCommands) {
    boot({board(1)});
    const ddi::dev_ops& ops = *sim::driver_ops();
    void* result = nullptr;
    EXPECT_EQ(ops.devo_getinfo(nullptr, ddi::DDI_INFO_DEVT2DEVINFO, reinterpret_cast<void*>(dev(0)), &result),
              ddi::DDI_SUCCESS);
    EXPECT_EQ(result, sim::instance_node(0));

    // A recognisable value that is no real node, to show that a failed lookup leaves the caller's
    // result alone.
    void* untouched = reinterpret_cast<void*>(0x1234);
    result = untouched;
    EXPECT_EQ(ops.devo_getinfo(nullptr, ddi::DDI_INFO_DEVT2DEVINFO, reinterpret_cast<void*>(dev(7)), &result),
              ddi::DDI_FAILURE);
    EXPECT_EQ(result, untouched);
    // The instance number is taken from the device number alone, so this works for instance 7,
    // which was never attached, while the node lookup above fails for it. The number is returned
    // as the pointer's value, not behind it.
    EXPECT_EQ(ops.devo_getinfo(nullptr, ddi::DDI_INFO_DEVT2INSTANCE, reinterpret_cast<void*>(dev(7)), &result),
              ddi::DDI_SUCCESS);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(result), 7u);
    EXPECT_EQ(ops.devo_getinfo(nullptr, static_cast<ddi::ddi_info_cmd_t>(2), reinterpret_cast<void*>(dev(0)), &result),
              ddi::DDI_FAILURE);
    EXPECT_EQ(ops.devo_identify(sim::instance_node(0)), ddi::DDI_SUCCESS);
}

TEST_F(Attach, EntryTablesHaveTheirSlots) {
    boot({board(1)});
    const ddi::dev_ops& ops = *sim::driver_ops();
    EXPECT_EQ(ops.devo_rev, 3);
    EXPECT_EQ(ops.devo_refcnt, 0);
    // The cast gives nulldev the slot's own function type, which the comparison needs; cb_read is
    // compared with nodev in the same way.
    EXPECT_EQ(ops.devo_probe, static_cast<int (*)(ddi::dev_info_t*)>(ddi::nulldev));
    EXPECT_EQ(ops.devo_bus_ops, nullptr);
    EXPECT_EQ(ops.devo_power, nullptr);
    const ddi::cb_ops& c = *ops.devo_cb_ops;
    EXPECT_EQ(c.cb_segmap, ddi::ddi_segmap);
    EXPECT_EQ(c.cb_chpoll, ddi::nochpoll);
    EXPECT_EQ(c.cb_prop_op, ddi::ddi_prop_op);
    EXPECT_EQ(c.cb_read, static_cast<int (*)(ddi::dev_t, ddi::uio*, ddi::cred_t*)>(ddi::nodev));
    EXPECT_EQ(c.cb_str, nullptr);
    EXPECT_EQ(c.cb_flag, 0x20);
    EXPECT_EQ(c.cb_rev, 0);
    EXPECT_EQ(c.cb_aread, nullptr);
    EXPECT_EQ(c.cb_awrite, nullptr);
    // Counts the array's size in pointers, 7 in a 64-bit build and 4 in a 32-bit one. A wrong
    // layout stops the compilation, so it is found without running the test.
    static_assert(sizeof(ddi::modlinkage::ml_linkage) / sizeof(void*) == (sizeof(void*) == 8 ? 7 : 4));
}

class Module : public DriverTest {};

TEST_F(Module, InfoNamesTheDriver) {
    boot({board(1)});
    std::string linkinfo;
    // Success is 1 here, unlike loading and unloading, where it is 0.
    EXPECT_EQ(sim::module_info(&linkinfo), 1);
    EXPECT_EQ(linkinfo, "quarlet driver");
}

TEST_F(Module, UnloadIsRefusedWhileADeviceIsOpen) {
    boot({board(1)});
    int fd = kvh_open("/dev/quarlet:1", KVH_O_RDWR);
    ASSERT_GE(fd, 0);
    // A refused unload must leave the driver fully working: the checks that follow want the module
    // loaded, the instance attached and its mapping unchanged.
    EXPECT_EQ(sim::unload_module(), ddi::kerr::busy);
    EXPECT_TRUE(sim::module_loaded());
    EXPECT_TRUE(sim::instance_attached(0));
    EXPECT_EQ(cb().cb_mmap(dev(0), 0, KVH_PROT_READ), static_cast<int>(regset(1, 0).phys >> 13));
    kvh_close(fd);

    EXPECT_EQ(sim::unload_module(), 0);
    EXPECT_FALSE(sim::module_loaded());
    EXPECT_EQ(kvh_open("/dev/quarlet:1", KVH_O_RDWR), -1);
    // Loading again also attaches the board, as the open by name below shows, without a new boot.
    EXPECT_EQ(sim::load_module(), 0);
    fd = kvh_open("/dev/quarlet:1", KVH_O_RDWR);
    EXPECT_GE(fd, 0);
    kvh_close(fd);
}

// The mutex is the 8 bytes mutex_init leaves at its address: bytes it did
// not leave there are no mutex, and the kernel panics rather than let the
// driver run unguarded.
TEST_F(Module, AMutexIsTheBytesMutexInitLeftAtItsAddress) {
    boot({board(1)});
    ddi::kmutex_t m{};
    EXPECT_DEATH(ddi::mutex_enter(&m), "panic: mutex_enter: mutex at .* not initialised");
    ddi::mutex_init(&m, "test", ddi::MUTEX_DRIVER, nullptr);
    ddi::mutex_enter(&m);
    ddi::mutex_exit(&m);
    ddi::kmutex_t copy = m; // the same bytes elsewhere
    EXPECT_DEATH(ddi::mutex_enter(&copy), "panic: mutex_enter: mutex at .* not initialised");
    ddi::kmutex_t kept = m;
    for (std::size_t i : {std::size_t{0}, sizeof m - 1}) { // the first word changed, or the last
        reinterpret_cast<unsigned char*>(&m)[i] ^= 0x10;
        EXPECT_DEATH(ddi::mutex_enter(&m), "panic: mutex_enter: mutex at .* not initialised") << "byte " << i;
        m = kept;
    }
    m = ddi::kmutex_t{}; // as a load renews the module's data
    EXPECT_DEATH(ddi::mutex_exit(&m), "panic: mutex_exit: mutex at .* not initialised");
    m = kept;
    ddi::mutex_destroy(&m);
    EXPECT_DEATH(ddi::mutex_enter(&m), "panic: mutex_enter: mutex at .* not initialised");
    m = kept; // a destroyed mutex's bytes, put back
    EXPECT_DEATH(ddi::mutex_destroy(&m), "panic: mutex_destroy: mutex at .* not initialised");
}

// The kernel's mutex is 8 bytes in both kernels, and its mutex_init may
// write all of them: a mutex declared one 32-bit word, as the 32-bit module
// once had it, loses the soft-state anchor that follows it.
TEST_F(Module, MutexInitWritesAllEightBytes) {
    static_assert(sizeof(ddi::kmutex_t) == 8 && alignof(ddi::kmutex_t) == 8);
    boot({board(1)});
    constexpr std::uint32_t ANCHOR = 0x5eed5eed; // no lock's address: odd
    // The 32-bit module's bss with the one-word mutex: two flags, the
    // mutex at +0x8, the anchor at +0xc.
    struct alignas(8) OneWordBss {
        std::uint32_t flags[2];
        std::uint32_t flash_lock;
        std::uint32_t flash_state_head;
    } one_word{{0, 0}, 0, ANCHOR};
    ddi::mutex_init(reinterpret_cast<ddi::kmutex_t*>(&one_word.flash_lock), "quarlet", ddi::MUTEX_DRIVER, nullptr);
    EXPECT_NE(one_word.flash_state_head, ANCHOR) << "the anchor after a one-word mutex survived mutex_init";
    ddi::mutex_destroy(reinterpret_cast<ddi::kmutex_t*>(&one_word.flash_lock));

    // The same bss with the kernel's mutex: the anchor moves past its 8 bytes.
    struct alignas(8) KernelBss {
        std::uint32_t flags[2];
        ddi::kmutex_t flash_lock;
        std::uint32_t flash_state_head;
    } kernel{{0, 0}, {}, ANCHOR};
    static_assert(offsetof(KernelBss, flash_lock) == 8 && offsetof(KernelBss, flash_state_head) == 16);
    ddi::mutex_init(&kernel.flash_lock, "quarlet", ddi::MUTEX_DRIVER, nullptr);
    EXPECT_EQ(kernel.flash_state_head, ANCHOR);
    ddi::mutex_destroy(&kernel.flash_lock);
}

// Misuse of a mutex panics at once, naming the entry point and the mutex, as
// the kernel does, where a lock of the build host would hang or go on.
TEST_F(Module, MisusedMutexesPanicAtOnce) {
    struct Case {
        const char* what;
        void (*misuse)(ddi::kmutex_t* m);
        const char* panic;
    };
    const Case cases[] = {
        {"a recursive enter",
         [](ddi::kmutex_t* m) {
             ddi::mutex_enter(m);
             ddi::mutex_enter(m);
         },
         "mutex_enter: mutex \"test\" at .* entered again by the thread that holds it"},
        {"an exit of a free mutex", [](ddi::kmutex_t* m) { ddi::mutex_exit(m); },
         "mutex_exit: mutex \"test\" at .* exited by a thread that does not hold it"},
        {"an exit by another thread than the holder",
         [](ddi::kmutex_t* m) {
             ddi::mutex_enter(m);
             std::thread([m] { ddi::mutex_exit(m); }).join();
         },
         "mutex_exit: mutex \"test\" at .* exited by a thread that does not hold it"},
        {"a second exit",
         [](ddi::kmutex_t* m) {
             ddi::mutex_enter(m);
             ddi::mutex_exit(m);
             ddi::mutex_exit(m);
         },
         "mutex_exit: mutex \"test\" at .* exited by a thread that does not hold it"},
        {"a destroy of a held mutex",
         [](ddi::kmutex_t* m) {
             ddi::mutex_enter(m);
             ddi::mutex_destroy(m);
         },
         "mutex_destroy: mutex \"test\" at .* destroyed while held"},
    };
    boot({board(1)});
    ddi::kmutex_t m{};
    ddi::mutex_init(&m, "test", ddi::MUTEX_DRIVER, nullptr);
    for (const Case& c : cases)
        EXPECT_DEATH(c.misuse(&m), std::string("panic: ") + c.panic) << c.what;
    // Entered and left in turn, by one thread and then another, it is none
    // of these.
    for (int i = 0; i < 2; ++i) {
        ddi::mutex_enter(&m);
        ddi::mutex_exit(&m);
    }
    std::thread([&m] {
        ddi::mutex_enter(&m);
        ddi::mutex_exit(&m);
    }).join();
    ddi::mutex_destroy(&m);
}

TEST_F(Module, FailedInitReturnsTheHostError) {
    auto m = make_machine({board(1)});
    m->kernel_faults.mod_install_error = ddi::kerr::nomem;
    boot(std::move(m));
    EXPECT_FALSE(sim::module_loaded());
    EXPECT_EQ(kvh_open("/dev/quarlet:1", KVH_O_RDWR), -1);
    // The fault is still set, so a second try fails with the same error, passed on unchanged.
    EXPECT_EQ(sim::load_module(), ddi::kerr::nomem);
    // The machine was moved into boot, so from here it is reached through sim::machine().
    sim::machine().kernel_faults.mod_install_error = 0;
    EXPECT_EQ(sim::load_module(), 0); // nothing of the failed load stands in the way
    EXPECT_TRUE(sim::instance_attached(0));

    auto m2 = make_machine({board(1)});
    // The same rule for the other step of the load: an error from setting up the soft state also
    // leaves the module unloaded and reaches the caller as it is.
    m2->kernel_faults.soft_state_init_error = ddi::kerr::inval;
    boot(std::move(m2));
    EXPECT_FALSE(sim::module_loaded());
    EXPECT_EQ(sim::load_module(), ddi::kerr::inval);
}

} // namespace
} // namespace drivertest
