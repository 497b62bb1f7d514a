// PROMGETDEFAULT through the firmware's service and through the Forth fallback.
#include "fixture.h"

#include "platform/promif.h"
#include "platform/quarlet.h"
#include "sim/firmware/forth.h"
#include "sim/kernel/mmu.h"

#include <sys/mman.h>

#include <cerrno>
#include <memory>

namespace drivertest {
namespace {

const std::string HUNDRED(100, 'x');

std::unique_ptr<sim::Machine> nvram_machine(bool service) {
    auto m = make_machine({board(1)});
    m->config_default_service = service;
    m->nvram = {
        {"boot-device", "disk", std::string("disk net"), false},
        {"diag-switch?", "true", std::string("false"), false},
        {"oem-banner", "Hello", std::string(""), false},
        {"nvramrc", "", std::nullopt, false},
        {"long-one", "", HUNDRED, false},
        {"embedded", "", std::string("ab\0cd", 5), false},
        {"ab", "", std::string("false"), false},
        {"auto-boot?", "false", std::string("true"), false, sim::NvramType::boolean},
        {"scsi-initiator-id", "6", std::string("7"), false, sim::NvramType::number},
    };
    return m;
}

// Runs every case once with the service and once with the Forth fallback.
class Ioctl : public DriverTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        boot(nvram_machine(GetParam()));
        fd_ = kvh_open("/dev/quarlet:1", KVH_O_RDWR);
        ASSERT_GE(fd_, 0);
        buf_ = std::make_unique<OpromBuffer>();
    }
    void TearDown() override {
        kvh_close(fd_);
        DriverTest::TearDown();
    }

    // Asks for name with a capacity; the ioctl's result, errno in err.
    int ask(const std::string& name, int capacity = OPROMMAXPARAM) {
        std::memset(buf_.get(), 0x5A, sizeof *buf_);
        buf_->size = capacity;
        std::memcpy(buf_->data, name.c_str(), name.size() + 1);
        errno = 0;
        int r = kvh_ioctl(fd_, PROMGETDEFAULT, buf_.get());
        err_ = errno;
        return r;
    }

    std::string answer() const { return std::string(buf_->data, static_cast<std::size_t>(buf_->size)); }

    int fd_ = -1;
    int err_ = 0;
    std::unique_ptr<OpromBuffer> buf_;
};

TEST_P(Ioctl, AnswersTheDefaultAsText) {
    ASSERT_EQ(ask("boot-device"), 0);
    EXPECT_EQ(buf_->size, 8);
    EXPECT_EQ(std::string(buf_->data), "disk net");
    ASSERT_EQ(ask("ab", 6), 0); // value and NUL fill the capacity exactly
    EXPECT_EQ(answer(), "false");
    EXPECT_EQ(buf_->data[5], '\0');
}

TEST_P(Ioctl, TypedDefaultsAnswerAsText) {
    ASSERT_EQ(ask("auto-boot?"), 0);
    EXPECT_EQ(answer(), "true");
    ASSERT_EQ(ask("scsi-initiator-id"), 0);
    EXPECT_EQ(answer(), "7");
}

TEST_P(Ioctl, NoDefault) {
    for (const char* name : {"no-such-variable", "nvramrc"}) {
        ASSERT_EQ(ask(name), 0) << name;
        EXPECT_EQ(buf_->size, -1);
        EXPECT_STREQ(buf_->data, name); // the area still holds the name
        EXPECT_EQ(static_cast<unsigned char>(buf_->data[std::strlen(name) + 1]), 0x5A);
    }
}

TEST_P(Ioctl, EmptyDefault) {
    ASSERT_EQ(ask("oem-banner"), 0);
    EXPECT_EQ(buf_->size, 0);
    EXPECT_EQ(buf_->data[0], '\0');
    EXPECT_EQ(static_cast<unsigned char>(buf_->data[1]), 'e'); // only the NUL was written
}

TEST_P(Ioctl, DefaultThatDoesNotFitTheCapacity) {
    EXPECT_EQ(ask("long-one", 100), -1);
    EXPECT_EQ(err_, ENAMETOOLONG);
    EXPECT_EQ(buf_->size, 100);
    EXPECT_EQ(std::string(buf_->data, 100), HUNDRED); // and no NUL
    ASSERT_EQ(ask("long-one", 101), 0);
    EXPECT_EQ(buf_->size, 100);
    EXPECT_EQ(std::string(buf_->data), HUNDRED);
}

TEST_P(Ioctl, AValueIsCutAtAnEmbeddedNul) {
    ASSERT_EQ(ask("embedded"), 0);
    EXPECT_EQ(buf_->size, 2);
    EXPECT_STREQ(buf_->data, "ab");
}

TEST_P(Ioctl, RefusedSizesCopyNothingBack) {
    for (int size : {32769, 0, -1, -32768}) {
        EXPECT_EQ(ask("boot-device", size), -1) << size;
        EXPECT_EQ(err_, EINVAL);
        EXPECT_EQ(buf_->size, size);
        EXPECT_STREQ(buf_->data, "boot-device");
    }
    EXPECT_EQ(sim::prom_calls().tests, 0);
}

TEST_P(Ioctl, TheNameNameIsRefusedWithoutAskingTheFirmware) {
    EXPECT_EQ(ask("name"), -1);
    EXPECT_EQ(err_, EINVAL);
    EXPECT_EQ(sim::prom_calls().tests, 0);
    EXPECT_EQ(sim::prom_calls().cif_calls + sim::prom_calls().interprets, 0);
}

TEST_P(Ioctl, OtherRequestCodesLeaveTheBufferAlone) {
    std::memset(buf_.get(), 0x5A, sizeof *buf_);
    EXPECT_EQ(kvh_ioctl(fd_, 0x4602, buf_.get()), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(buf_->size, 0x5A5A5A5A);
}

TEST_P(Ioctl, NameWithoutNulInTheCapacity) {
    EXPECT_EQ(ask("boot-device", 11), -1); // 11 characters, no room for the NUL
    EXPECT_EQ(err_, ENAMETOOLONG);
    EXPECT_EQ(ask("boot-device", 12), 0);
}

TEST_P(Ioctl, AddressesTheCallerDoesNotOwnFault) {
    unsigned char* reserved = sim::reserve_address_range(0x4000);
    ASSERT_NE(reserved, nullptr);
    EXPECT_EQ(kvh_ioctl(fd_, PROMGETDEFAULT, reserved), -1);
    EXPECT_EQ(errno, EFAULT);
    sim::release_address_range(reserved, 0x4000);
    EXPECT_EQ(kvh_ioctl(fd_, PROMGETDEFAULT, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);

    // A buffer whose size word and name are readable but whose area cannot
    // be written: the size word is answered, the text faults.
    long page = ::sysconf(_SC_PAGESIZE);
    auto* two = static_cast<char*>(::mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(static_cast<void*>(two), MAP_FAILED);
    char* b = two + page - 4;
    std::int32_t cap = 64;
    std::memcpy(b, &cap, 4);
    std::memcpy(two + page, "boot-device", 12);
    ASSERT_EQ(::mprotect(two + page, static_cast<std::size_t>(page), PROT_READ), 0);
    EXPECT_EQ(kvh_ioctl(fd_, PROMGETDEFAULT, b), -1);
    EXPECT_EQ(errno, EFAULT);
    std::memcpy(&cap, b, 4);
    EXPECT_EQ(cap, 8);
    ::munmap(two, static_cast<std::size_t>(2 * page));
}

TEST_P(Ioctl, KernelMemoryExhausted) {
    sim::machine().kernel_faults.kmem_allocations_left = 0;
    EXPECT_EQ(ask("boot-device"), -1);
    EXPECT_EQ(err_, EAGAIN);
    sim::machine().kernel_faults.kmem_allocations_left = 1; // the name's copy, not the value's
    EXPECT_EQ(ask("boot-device"), -1);
    EXPECT_EQ(err_, EAGAIN);
}

TEST_P(Ioctl, TheProbeIsMadeOnce) {
    ASSERT_EQ(ask("boot-device"), 0);
    ASSERT_EQ(ask("diag-switch?"), 0);
    ASSERT_EQ(ask("nvramrc"), 0);
    const sim::PromCalls& c = sim::prom_calls();
    EXPECT_EQ(c.tests, 1);
    if (GetParam()) {
        EXPECT_EQ(c.cif_calls, 3);
        EXPECT_EQ(c.preprom, 3);
        EXPECT_EQ(c.postprom, 3);
        EXPECT_EQ(c.unbracketed, 0);
        EXPECT_EQ(c.interprets, 0);
    } else {
        EXPECT_EQ(c.interprets, 3);
        EXPECT_EQ(c.cif_calls, 0);
        EXPECT_EQ(sim::last_interpretation().stack, std::vector<sim::ForthCell>{0}); // the fifth argument
        EXPECT_FALSE(sim::last_interpretation().aborted);
    }
}

TEST_P(Ioctl, NamesAreFoundWhateverTheirCase) {
    ASSERT_EQ(ask("Boot-Device"), 0);
    EXPECT_EQ(answer(), "disk net");
}

// The firmware finds a variable by its index, through the service and
// through the Forth text alike; a machine whose variables change after the
// first question is answered as it is now.
TEST_P(Ioctl, DefaultsAreAnsweredAsTheVariablesAreNow) {
    ASSERT_EQ(ask("boot-device"), 0);
    EXPECT_EQ(answer(), "disk net");
    std::vector<sim::NvramVariable>& vars = sim::machine().nvram;
    vars[0].name = "Boot-Path"; // in place: the same storage, the same number
    vars[0].default_value = "net";
    ASSERT_EQ(ask("boot-path"), 0);
    EXPECT_EQ(answer(), "net");
    ASSERT_EQ(ask("boot-device"), 0);
    EXPECT_EQ(buf_->size, -1);
    vars.push_back({"input-device", "ttya", std::string("keyboard"), false});
    ASSERT_EQ(ask("INPUT-DEVICE"), 0);
    EXPECT_EQ(answer(), "keyboard");
    ASSERT_EQ(ask("oem-banner"), 0); // the others are where they were
    EXPECT_EQ(buf_->size, 0);
}

// The host fails a described request before the driver sees it: by the
// variable's name in the caller's buffer, or every one without a name.
TEST_P(Ioctl, DescribedFailuresFailTheirVariableOnly) {
    sim::machine().faults.failing_requests = {{PROMGETDEFAULT, "boot-device", EIO}};
    EXPECT_EQ(ask("boot-device"), -1);
    EXPECT_EQ(err_, EIO);
    EXPECT_EQ(ask("diag-switch?"), 0);
    sim::machine().faults.failing_requests = {{PROMGETDEFAULT, "", ENXIO}};
    EXPECT_EQ(ask("diag-switch?"), -1);
    EXPECT_EQ(err_, ENXIO);
    sim::machine().faults.failing_requests.clear();
}

INSTANTIATE_TEST_SUITE_P(Firmware, Ioctl, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "service" : "forth"; });

class Service : public DriverTest {};

// A length the firmware gets wrong is bounded before anything is allocated
// or copied: the copy is at most OPROMMAXPARAM bytes, and the answer is the
// text up to its NUL.
TEST_F(Service, AGarbageLengthIsBounded) {
    for (std::uint32_t length : {0x7FFFFFFFu, 0x8001u, 0xFFFFFFF0u}) {
        SCOPED_TRACE(length);
        auto m = nvram_machine(true);
        m->service_length = length;
        boot(std::move(m));
        int fd = kvh_open("/dev/quarlet:1", KVH_O_RDWR);
        ASSERT_GE(fd, 0);
        auto buf = std::make_unique<OpromBuffer>();
        buf->size = OPROMMAXPARAM;
        std::strcpy(buf->data, "boot-device");
        sim::clear_service_calls();
        EXPECT_EQ(kvh_ioctl(fd, PROMGETDEFAULT, buf.get()), 0);
        EXPECT_EQ(buf->size, length > 0x7FFFFFFFu ? -1 : 8); // a negative length: no default
        if (buf->size == 8) {
            EXPECT_STREQ(buf->data, "disk net");
        }
        EXPECT_LE(sim::kmem_largest(), static_cast<std::size_t>(OPROMMAXPARAM) + 1);
        kvh_close(fd);
        TearDown();
    }
}

TEST_F(Service, ThatWritesNoResultsMeansNoDefault) {
    auto m = nvram_machine(true);
    m->service_writes_results = false;
    boot(std::move(m));
    int fd = kvh_open("/dev/quarlet:1", KVH_O_RDWR);
    ASSERT_GE(fd, 0);
    auto buf = std::make_unique<OpromBuffer>();
    buf->size = 64;
    std::strcpy(buf->data, "boot-device");
    EXPECT_EQ(kvh_ioctl(fd, PROMGETDEFAULT, buf.get()), 0);
    EXPECT_EQ(buf->size, -1);
    kvh_close(fd);
}

TEST_F(Service, WorksWithoutHooks) {
    boot(nvram_machine(true));
    ddi::promif_preprom = nullptr;
    ddi::promif_postprom = nullptr;
    int fd = kvh_open("/dev/quarlet:1", KVH_O_RDWR);
    ASSERT_GE(fd, 0);
    auto buf = std::make_unique<OpromBuffer>();
    buf->size = 64;
    std::strcpy(buf->data, "boot-device");
    EXPECT_EQ(kvh_ioctl(fd, PROMGETDEFAULT, buf.get()), 0);
    EXPECT_STREQ(buf->data, "disk net");
    EXPECT_EQ(sim::prom_calls().unbracketed, 1);
    kvh_close(fd);
}

TEST_F(Service, TheProbeIsRedoneOnlyByAReload) {
    boot(nvram_machine(false));
    int fd = kvh_open("/dev/quarlet:1", KVH_O_RDWR);
    ASSERT_GE(fd, 0);
    auto buf = std::make_unique<OpromBuffer>();
    buf->size = 64;
    std::strcpy(buf->data, "boot-device");
    ASSERT_EQ(kvh_ioctl(fd, PROMGETDEFAULT, buf.get()), 0);
    sim::machine().config_default_service = true; // too late: the answer holds
    buf->size = 64;
    std::strcpy(buf->data, "boot-device");
    ASSERT_EQ(kvh_ioctl(fd, PROMGETDEFAULT, buf.get()), 0);
    EXPECT_EQ(sim::prom_calls().tests, 1);
    EXPECT_EQ(sim::prom_calls().cif_calls, 0);
    kvh_close(fd);

    ASSERT_EQ(sim::unload_module(), 0);
    ASSERT_EQ(sim::load_module(), 0);
    fd = kvh_open("/dev/quarlet:1", KVH_O_RDWR);
    buf->size = 64;
    std::strcpy(buf->data, "boot-device");
    ASSERT_EQ(kvh_ioctl(fd, PROMGETDEFAULT, buf.get()), 0);
    EXPECT_EQ(sim::prom_calls().tests, 2);
    EXPECT_EQ(sim::prom_calls().cif_calls, 1);
    kvh_close(fd);
}

} // namespace
} // namespace drivertest
