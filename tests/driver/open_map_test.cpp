// Open, close and mapping of a board's device.
#include "fixture.h"

#include <algorithm>

#include "platform/host.h"
#include "sim/kernel/mmu.h"
#include "tests/support/child_process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace drivertest {
namespace {

using Console = std::vector<std::string>;

class Open : public DriverTest {};

// Exclusivity is kept for each board and ignores the access mode: a read-only open is refused
// while another descriptor is open, and closing that one frees the board.
TEST_F(Open, OneOpenerPerBoard) {
    boot({board(1), board(2)});
    int fd = kvh_open("/dev/quarlet:1", KVH_O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(kvh_open("/dev/quarlet:1", KVH_O_RDONLY), -1);
    EXPECT_EQ(errno, EAGAIN);
    int other = kvh_open("/dev/quarlet:2", KVH_O_RDWR); // another board at the same time
    EXPECT_GE(other, 0);
    EXPECT_EQ(kvh_close(fd), 0);
    fd = kvh_open("/dev/quarlet:1", KVH_O_RDWR);
    EXPECT_GE(fd, 0);
    kvh_close(fd);
    kvh_close(other);
}

TEST_F(Open, PrivilegeIsTestedBeforeExclusivity) {
    boot({board(1)});
    sim::machine().board_devices.mode = 0666; // the device file admits anyone: the driver refuses
    sim::machine().uid = 100;
    EXPECT_EQ(kvh_open("/dev/quarlet:1", KVH_O_RDWR), -1);
    EXPECT_EQ(errno, EPERM); // and the refusal leaves the device free
    sim::machine().uid = 0;
    int fd = kvh_open("/dev/quarlet:1", KVH_O_RDWR);
    ASSERT_GE(fd, 0);
    // The descriptor is still open, so the caller now lacks privilege and the board is busy too;
    // errno tells which of the two was tested first.
    sim::machine().uid = 100;
    EXPECT_EQ(kvh_open("/dev/quarlet:1", KVH_O_RDWR), -1);
    EXPECT_EQ(errno, EPERM); // not EAGAIN
    kvh_close(fd);
}

// The device file's owner and mode are checked before the driver's open,
// which never sees a caller they refuse.
TEST_F(Open, TheDeviceFilesModeComesFirst) {
    struct Case {
        int uid, gid;
        int owner, group;
        unsigned mode;
        int flags;
        int error; // 0: the driver is asked
    };
    // clang-format off
    const Case cases[] = {
        {0, 0, 0, 0, 0000, KVH_O_RDWR, 0},           // the superuser passes any mode
        {100, 0, 0, 0, 0600, KVH_O_RDONLY, EACCES},  // root 0600, the default
        {100, 0, 100, 0, 0600, KVH_O_RDWR, EPERM},   // own file: the driver says no
        {100, 0, 100, 0, 0400, KVH_O_RDWR, EACCES},  // owner may read only
        {100, 0, 100, 0, 0400, KVH_O_RDONLY, EPERM}, // and reads: the driver says no
        {100, 5, 0, 5, 0660, KVH_O_RDWR, EPERM},     // by its group
        {100, 6, 0, 5, 0660, KVH_O_RDWR, EACCES},    // not its group
        {100, 6, 0, 5, 0606, KVH_O_WRONLY, EPERM},   // by everyone's bits
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "uid " << c.uid << " mode " << std::oct << c.mode);
        auto m = make_machine({board(1)});
        m->uid = c.uid;
        m->gid = c.gid;
        m->board_devices = sim::DeviceAccess{c.owner, c.group, c.mode};
        boot(std::move(m));
        // Booting may log calls of its own; after this, a drv_priv in the log can only come from
        // the open below.
        sim::clear_service_calls();
        errno = 0;
        int fd = kvh_open("/dev/quarlet:1", c.flags);
        if (c.error == 0) {
            EXPECT_GE(fd, 0);
            kvh_close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.error);
        }
        // drv_priv in the log shows that the driver's open was reached and got as far as its
        // privilege test. EPERM and success both need it; EACCES must come without it.
        bool asked = std::find(sim::service_calls().begin(), sim::service_calls().end(), "drv_priv") !=
                     sim::service_calls().end();
        EXPECT_EQ(asked, c.error != EACCES);
        // Each case boots its own machine, so the leak checks run here for each one. The
        // framework's own TearDown later finds booted_ false, skips the checks and halts again.
        TearDown();
    }
}

// The entry points are called directly because the host would not pass on a missing minor or a
// block open. Each call breaks two rules or one, and the error shows the order: open type, then
// the board's record, then privilege.
TEST_F(Open, ChecksInTheirOrder) {
    boot({board(1)});
    ddi::cred_t* cred = sim::process_cred();
    for (int otyp : {ddi::OTYP_BLK, ddi::OTYP_MNT, ddi::OTYP_SWP, ddi::OTYP_LYR}) {
        ddi::dev_t d = dev(9); // no record either: the type is tested first
        EXPECT_EQ(cb().cb_open(&d, ddi::FREAD, otyp, cred), ddi::kerr::inval) << otyp;
        // A refused open must leave the caller's device number as it was.
        EXPECT_EQ(d, dev(9));
    }
    ddi::dev_t d = dev(9);
    EXPECT_EQ(cb().cb_open(&d, ddi::FREAD, ddi::OTYP_CHR, cred), ddi::kerr::nxio);
    // With neither a record nor privilege the answer is still nxio, so the record is looked up
    // before the privilege test. The credential is fetched again because the uid has changed.
    sim::machine().uid = 1;
    d = dev(9);
    EXPECT_EQ(cb().cb_open(&d, ddi::FREAD, ddi::OTYP_CHR, sim::process_cred()), ddi::kerr::nxio);
}

// A long run's calls do not grow the log without end: a reader who would
// get an incomplete log is stopped, and a clear starts it afresh.
TEST_F(Open, TheCallLogKeepsItsFirstCalls) {
    boot({board(1)});
    sim::clear_service_calls();
    // The <= makes one open more than the log holds, so even at a single logged call each it
    // overflows.
    for (std::size_t i = 0; i <= sim::CALL_LOG_LIMIT; ++i) { // every open makes a call at least
        int fd = kvh_open("/dev/quarlet:1", KVH_O_RDWR);
        ASSERT_GE(fd, 0);
        kvh_close(fd);
    }
    // The death test runs the read in a child process, so this process survives to clear the log
    // and use it again.
    EXPECT_DEATH(sim::service_calls(), "kept only the first 4096 calls");
    sim::clear_service_calls();
    int fd = kvh_open("/dev/quarlet:1", KVH_O_RDWR);
    kvh_close(fd);
    EXPECT_NE(std::find(sim::service_calls().begin(), sim::service_calls().end(), "drv_priv"),
              sim::service_calls().end());
}

TEST_F(Open, CloseOfAMinorWithoutRecordTouchesNothing) {
    boot({board(1)});
    int fd = kvh_open("/dev/quarlet:1", KVH_O_RDWR);
    ASSERT_GE(fd, 0);
    // Minor 5 belongs to no board. The close still answers 0, and must not release the board that
    // is open.
    EXPECT_EQ(cb().cb_close(dev(5), ddi::FREAD, ddi::OTYP_CHR, sim::process_cred()), 0);
    EXPECT_EQ(kvh_open("/dev/quarlet:1", KVH_O_RDWR), -1); // board 1 stays open
    EXPECT_EQ(errno, EAGAIN);
    kvh_close(fd);
}

// A shared mapping keeps the device in use after its descriptor is closed, so the driver's close,
// which frees the board for the next opener, waits for the unmapping.
TEST_F(Open, TheLastCloseComesAfterTheLastMapping) {
    boot({board(1)});
    int fd = kvh_open("/dev/quarlet:1", KVH_O_RDWR);
    ASSERT_GE(fd, 0);
    void* p = kvh_mmap(PROM_SIZE, KVH_PROT_READ, KVH_MAP_SHARED, fd, 0);
    ASSERT_NE(p, nullptr);
    kvh_close(fd);
    EXPECT_EQ(kvh_open("/dev/quarlet:1", KVH_O_RDWR), -1); // the mapping holds the device
    EXPECT_EQ(kvh_munmap(p, PROM_SIZE), 0);
    fd = kvh_open("/dev/quarlet:1", KVH_O_RDWR);
    EXPECT_GE(fd, 0);
    kvh_close(fd);
}

TEST_F(Open, AnotherProcessOnTheSameMachineFolderIsRefused) {
    // The process id in the name keeps test runs side by side out of each other's folder. Both
    // machines below are given this folder, which is what makes them one machine to the
    // exclusivity check.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kelvane-driver-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The child reports on ready that it has tried the open; the parent tells it on done that it
    // may exit. This fixes the order, so the parent's open falls while the child holds the board.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    Child child = Child::function([&] {
        ::close(ready[0]);
        ::close(done[1]);
        auto m = make_machine({board(1)});
        m->folder = folder.string();
        // Plain sim::boot is enough here: the child only opens the device and reads no register,
        // so it needs no pattern devices.
        sim::boot(std::move(m));
        char ok = kvh_open("/dev/quarlet:1", KVH_O_RDWR) >= 0 ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        // The board stays held until the parent writes or goes away. The child then leaves by
        // _exit with no close or halt, so the end of the process alone has to free the board.
        char c;
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    });
    ASSERT_GE(child.pid(), 0);
    // Each side keeps only its own ends, so a child that dies before it
    // answers gives end of file here instead of a read that never returns.
    ::close(ready[1]);
    ::close(done[0]);
    char ok = 0;
    // This read waits for the child's answer; booting and opening before it would race with the
    // child.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    auto m = make_machine({board(1)});
    m->folder = folder.string();
    boot(std::move(m));
    EXPECT_EQ(kvh_open("/dev/quarlet:1", KVH_O_RDWR), -1);
    EXPECT_EQ(errno, EAGAIN);
    char c = 'x';
    (void)!::write(done[1], &c, 1);
    ::close(done[1]);
    ::close(ready[0]);
    // The child must be gone before the next open, or the board could still be held.
    child.finish();
    int fd = kvh_open("/dev/quarlet:1", KVH_O_RDWR); // the other process has gone
    EXPECT_GE(fd, 0);
    kvh_close(fd);
    std::filesystem::remove_all(folder);
}

class Map : public DriverTest {
protected:
    void SetUp() override {
        boot({board(1)});
        fd_ = kvh_open("/dev/quarlet:1", KVH_O_RDWR);
        ASSERT_GE(fd_, 0);
        // Tests compare the whole console, so whatever booting and opening printed has to go
        // first.
        sim::clear_console();
    }
    void TearDown() override {
        // The descriptor belongs to the running machine, so it is closed before the base class
        // halts it.
        kvh_close(fd_);
        DriverTest::TearDown();
    }
    int fd_ = -1;
};

TEST_F(Map, TranslatesEveryPageToTheSetsFrames) {
    const std::uint64_t phys = regset(1, 0).phys;
    auto* r = static_cast<unsigned char*>(kvh_mmap(PROM_SIZE, KVH_PROT_READ, KVH_MAP_SHARED, fd_, 0));
    ASSERT_NE(static_cast<void*>(r), nullptr);
    // The offsets sit at both sides of a page boundary, in the middle and at the last byte. The
    // pattern mixes in the page frame, so a wrong page shows: offset 0 reads 0xC1, offset 0x2000
    // reads 0xE6.
    for (std::uint64_t off : {0ull, 1ull, 0x1FFFull, 0x2000ull, 0x2001ull, 0x40000ull, 0x7FFFFull})
        EXPECT_EQ(kvh_flash_read8(r + off), pattern(phys + off)) << off;
    EXPECT_EQ(kvh_munmap(r, PROM_SIZE), 0);
    EXPECT_EQ(sim::console(), Console{});
}

TEST_F(Map, ReadAndWriteMappingsReachTheSamePages) {
    const std::uint64_t phys = regset(1, 0).phys;
    auto* r = static_cast<unsigned char*>(kvh_mmap(PROM_SIZE, KVH_PROT_READ, KVH_MAP_SHARED, fd_, 0));
    auto* w = static_cast<unsigned char*>(kvh_mmap(PROM_SIZE, KVH_PROT_WRITE, KVH_MAP_SHARED, fd_, 0));
    ASSERT_NE(static_cast<void*>(r), nullptr);
    ASSERT_NE(static_cast<void*>(w), nullptr);
    EXPECT_NE(r, w);
    kvh_flash_write8(w + 0x5555, 0xAA);
    kvh_flash_write8(w + 0x7FFFF, 0x55);
    // Comparing the whole map shows that each write arrived once at its physical address and that
    // no other write reached the device.
    EXPECT_EQ(device_at(phys).writes,
              (std::map<std::uint64_t, std::uint8_t>{{phys + 0x5555, 0xAA}, {phys + 0x7FFFF, 0x55}}));
    // A mapping made with write access alone can be read as well, and reads the same bytes.
    EXPECT_EQ(kvh_flash_read8(w + 0x2AAA), kvh_flash_read8(r + 0x2AAA));
    EXPECT_EQ(kvh_munmap(r, PROM_SIZE), 0);
    EXPECT_EQ(kvh_munmap(w, PROM_SIZE), 0);
}

TEST_F(Map, WritingThroughAReadOnlyMappingFaults) {
    auto* r = static_cast<unsigned char*>(kvh_mmap(PROM_SIZE, KVH_PROT_READ, KVH_MAP_SHARED, fd_, 0));
    ASSERT_NE(static_cast<void*>(r), nullptr);
    EXPECT_DEATH(kvh_flash_write8(r, 0xF0), "read-only mapping");
    kvh_munmap(r, PROM_SIZE);
}

// The accessors keep a touched page's device at hand; once the bus changes
// that device may be gone, so the next access routes the page again.
TEST_F(Map, ABusChangeRoutesTouchedPagesAgain) {
    const std::uint64_t phys = regset(1, 0).phys;
    auto* r = static_cast<unsigned char*>(kvh_mmap(PROM_SIZE, KVH_PROT_READ, KVH_MAP_SHARED, fd_, 0));
    auto* w = static_cast<unsigned char*>(kvh_mmap(PROM_SIZE, KVH_PROT_WRITE, KVH_MAP_SHARED, fd_, 0));
    ASSERT_NE(static_cast<void*>(r), nullptr);
    ASSERT_NE(static_cast<void*>(w), nullptr);
    // These accesses touch the page through both mappings first, so a device is already at hand
    // for it when the bus is cleared. The reads give the pattern and not the bytes just written,
    // since the device records writes without answering them.
    kvh_flash_write8(w + 0x10, 0x5A);
    kvh_flash_write8(w + 0x11, 0xA5);
    EXPECT_EQ(kvh_flash_read8(r + 0x10), pattern(phys + 0x10));
    EXPECT_EQ(kvh_flash_read8(r + 0x11), pattern(phys + 0x11));
    sim::bus().clear();
    // Offset 0x12 lies in the page touched above. A device kept from before the clear would still
    // answer here; only fresh routing finds the bus empty.
    EXPECT_DEATH(kvh_flash_read8(r + 0x12), "bus error: read at physical address");
    EXPECT_DEATH(kvh_flash_write8(w + 0x12, 0), "bus error: write at physical address");
    EXPECT_EQ(kvh_munmap(r, PROM_SIZE), 0);
    EXPECT_EQ(kvh_munmap(w, PROM_SIZE), 0);
}

TEST_F(Map, PageFramesOfOffsets) {
    // Pages are 8 KiB, so a frame number is the physical address shifted right by 13. The set of
    // 0x80000 bytes has 64 frames, and its last byte, 0x7FFFF, lies in frame pfn0 + 63.
    const int pfn0 = static_cast<int>(regset(1, 0).phys >> 13);
    struct Case {
        std::uint32_t off;
        int pfn;
    };
    const Case cases[] = {{0, pfn0}, {0x1FFF, pfn0}, {0x2000, pfn0 + 1}, {0x7FFFF, pfn0 + 63}, {0x7E000, pfn0 + 63}};
    for (const Case& c : cases)
        EXPECT_EQ(cb().cb_mmap(dev(0), static_cast<ddi::off_t>(c.off), KVH_PROT_READ), c.pfn) << c.off;
    EXPECT_EQ(cb().cb_mmap(dev(3), 0, KVH_PROT_READ), -1); // no record: no message
    EXPECT_EQ(sim::console(), Console{});
}

TEST_F(Map, RefusedOffsetsSayWhyOnTheConsole) {
    struct Case {
        std::int64_t off;
        std::size_t len;
        const char* message;
    };
    // The top four of the offset's 32 bits choose the register set and the other 28 are the place
    // inside it: 0x10000000 asks for set 1 and 0xF0000000 for set 15, where only set 0 exists. The
    // last case starts on the valid page 0x7E000, but its second page, 0x80000, is past the end
    // and fails the whole mapping.
    const Case cases[] = {
        {0x10000000, 0x2000, "quarlet0 mmap offset 10000000 (1) >= nregs 1\n"},
        {static_cast<std::int64_t>(0xF0000000u), 0x2000, "quarlet0 mmap offset f0000000 (15) >= nregs 1\n"},
        {0x80000, 0x2000, "quarlet0 slot offset 80000 (80000) >= reg size 80000\n"},
        {0x7E000, 0x4000, "quarlet0 slot offset 80000 (80000) >= reg size 80000\n"}, // its second page
    };
    for (const Case& c : cases) {
        sim::clear_console();
        EXPECT_EQ(kvh_mmap(c.len, KVH_PROT_READ, KVH_MAP_SHARED, fd_, c.off), nullptr);
        EXPECT_EQ(errno, ENXIO);
        // Exactly one message is expected, so the console is cleared before each case.
        EXPECT_EQ(sim::console(), Console{c.message});
    }
}

TEST_F(Map, OnlyTheLowThirtyTwoBitsOfTheOffsetCount) {
    const std::uint64_t phys = regset(1, 0).phys;
    auto* r =
        static_cast<unsigned char*>(kvh_mmap(0x4000, KVH_PROT_READ, KVH_MAP_SHARED, fd_, std::int64_t{0x100002000}));
    ASSERT_NE(static_cast<void*>(r), nullptr);
    EXPECT_EQ(kvh_flash_read8(r + 5), pattern(phys + 0x2005));
    kvh_munmap(r, 0x4000);
}

TEST_F(Map, LastPageOfTheSet) {
    const std::uint64_t phys = regset(1, 0).phys;
    auto* r = static_cast<unsigned char*>(kvh_mmap(0x2000, KVH_PROT_READ, KVH_MAP_SHARED, fd_, 0x7E000));
    ASSERT_NE(static_cast<void*>(r), nullptr);
    EXPECT_EQ(kvh_flash_read8(r + 0x1FFF), pattern(phys + 0x7FFFF));
    kvh_munmap(r, 0x2000);
}

TEST_F(Map, HostRefusals) {
    EXPECT_EQ(kvh_mmap(0x2000, KVH_PROT_READ, KVH_MAP_SHARED, fd_, 0x1000), nullptr);
    EXPECT_EQ(errno, EINVAL); // not on a page boundary
    sim::machine().faults.mmap_fails = true;
    EXPECT_EQ(kvh_mmap(0x2000, KVH_PROT_READ, KVH_MAP_SHARED, fd_, 0), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    // The fault is switched off again so that the refusals below come from the access rules alone.
    sim::machine().faults.mmap_fails = false;
    int ro = -1;
    // The board admits one opener, so the fixture's descriptor must go before it can be opened in
    // another mode.
    kvh_close(fd_);
    ro = kvh_open("/dev/quarlet:1", KVH_O_RDONLY);
    ASSERT_GE(ro, 0);
    EXPECT_EQ(kvh_mmap(0x2000, KVH_PROT_WRITE, KVH_MAP_SHARED, ro, 0), nullptr);
    EXPECT_EQ(errno, EACCES);
    kvh_close(ro);
    // Any mapping of a device needs a descriptor open for reading, even a
    // write-only one.
    int wo = kvh_open("/dev/quarlet:1", KVH_O_WRONLY);
    ASSERT_GE(wo, 0);
    for (int prot : {KVH_PROT_WRITE, KVH_PROT_READ}) {
        EXPECT_EQ(kvh_mmap(0x2000, prot, KVH_MAP_SHARED, wo, 0), nullptr);
        EXPECT_EQ(errno, EACCES);
    }
    // TearDown closes fd_; handing it the open descriptor gets that one closed instead of the
    // number already closed above.
    fd_ = wo;
}

} // namespace
} // namespace drivertest
