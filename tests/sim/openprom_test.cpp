// The device-tree device as the host's: answers and errors of each request,
// a current node per open, and the described faults.
#include "platform/host.h"
#include "platform/openprom.h"
#include "sim/description/description.h"
#include "sim/description/machine.h"
#include "sim/runtime.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

void boot(const char* toml) {
    sim::boot(sim::parse_description(toml, "fixture.toml"));
}

constexpr const char* TREE = R"(
[[node]]
name = "packages"
[[node]]
board = 3
type = "cpu"
[[node]]
name = "big"
props = { huge = { text = "x", repeat = 40000 } }
[[nvram]]
name = "boot-device"
current = "disk net"
default = "disk"
[[nvram]]
name = "keymap"
current = ""
default = ""
[[nvram]]
name = "diag-level"
current = "max"
default = "min"
getopt-fails = true
[faults]
request = [{ request = "OPROMGETPROP", argument = "model", error = "EIO" }]
)";

struct Request {
    OpromBuffer b;
    Request() {
        std::memset(&b, 0, sizeof b);
        b.size = OPROMMAXPARAM;
    }
    Request& text(const char* s) {
        std::strcpy(b.data, s);
        return *this;
    }
    Request& node(std::uint32_t id) {
        std::memcpy(b.data, &id, 4);
        return *this;
    }
    std::uint32_t answer() const {
        std::uint32_t v;
        std::memcpy(&v, b.data, 4);
        return v;
    }
};

class Openprom : public testing::Test {
protected:
    void SetUp() override {
        boot(TREE);
        fd_ = kvh_open("/dev/openprom", KVH_O_RDONLY);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { sim::halt(); }
    // Sends a request; the result, with errno in err.
    int send(int request, Request& r) {
        errno = 0;
        int rc = kvh_ioctl(fd_, request, &r.b);
        err_ = errno;
        return rc;
    }
    std::uint32_t step(int request, std::uint32_t id) {
        Request r;
        r.node(id);
        EXPECT_EQ(send(request, r), 0);
        EXPECT_EQ(r.b.size, 4);
        return r.answer();
    }
    std::string prop(const char* name, int* size = nullptr) {
        Request r;
        r.text(name);
        EXPECT_EQ(send(OPROMGETPROP, r), 0) << name;
        if (size)
            *size = r.b.size;
        return std::string(r.b.data, static_cast<std::size_t>(r.b.size));
    }
    int fd_ = -1;
    int err_ = 0;
};

TEST_F(Openprom, WalksTheTreeAndReadsTheCurrentNode) {
    std::uint32_t packages = step(OPROMCHILD, 0);
    EXPECT_NE(packages, 0u);
    EXPECT_EQ(prop("name"), std::string("packages") + '\0');
    std::uint32_t board = step(OPROMNEXT, packages);
    EXPECT_EQ(prop("name"), std::string("zdv") + '\0');
    int size = 0;
    std::string number = prop("board#", &size);
    ASSERT_EQ(size, 4);
    std::int32_t n;
    std::memcpy(&n, number.data(), 4);
    EXPECT_EQ(n, 3);
    std::uint32_t quarlet = step(OPROMCHILD, board);
    EXPECT_EQ(prop("name"), std::string("quarlet") + '\0');
    EXPECT_EQ(step(OPROMCHILD, quarlet), 0u); // no children
    std::uint32_t root = step(OPROMNEXT, 0);
    EXPECT_EQ(prop("name"), std::string("VORQ,Ostrel-Server") + '\0');
    EXPECT_EQ(step(OPROMCHILD, root), packages);
    EXPECT_EQ(step(OPROMNEXT, root), 0u);
}

TEST_F(Openprom, MissingOrOversizedPropertyAnswersSizeZero) {
    step(OPROMCHILD, 0);
    int size = -1;
    prop("no-such", &size);
    EXPECT_EQ(size, 0);
    step(OPROMNEXT, step(OPROMNEXT, step(OPROMCHILD, 0))); // "big"
    prop("huge", &size);
    EXPECT_EQ(size, 0); // 40001 bytes do not fit 32768
}

TEST_F(Openprom, Errors) {
    Request r;
    r.text("name");
    EXPECT_EQ(send(OPROMGETPROP, r), -1); // a fresh open has no current node
    EXPECT_EQ(err_, EINVAL);
    Request unknown;
    unknown.node(0x1234);
    EXPECT_EQ(send(OPROMNEXT, unknown), -1);
    EXPECT_EQ(err_, EINVAL);
    for (int bad : {0, -1, OPROMMAXPARAM + 1}) {
        Request s;
        s.b.size = bad;
        EXPECT_EQ(send(OPROMCHILD, s), -1) << bad;
        EXPECT_EQ(err_, EINVAL);
    }
    Request small;
    small.b.size = 3;
    EXPECT_EQ(send(OPROMCHILD, small), -1);
    EXPECT_EQ(err_, EINVAL);
    std::uint32_t board = step(OPROMNEXT, step(OPROMCHILD, 0));
    step(OPROMCHILD, board);
    Request model;
    model.text("model");
    EXPECT_EQ(send(OPROMGETPROP, model), -1); // the described failing request
    EXPECT_EQ(err_, EIO);
}

TEST_F(Openprom, EachOpenHasItsOwnCurrentNode) {
    step(OPROMCHILD, 0);
    int other = kvh_open("/dev/openprom", KVH_O_RDONLY);
    ASSERT_GE(other, 0);
    Request r;
    r.text("name");
    EXPECT_EQ(kvh_ioctl(other, OPROMGETPROP, &r.b), -1);
    EXPECT_EQ(prop("name"), std::string("packages") + '\0');
    kvh_close(other);
}

TEST_F(Openprom, OptionsWalkStartsWithNameAndReadsValues) {
    std::vector<std::string> names;
    Request r;
    for (;;) {
        r.b.size = OPROMMAXPARAM;
        ASSERT_EQ(send(OPROMNXTOPT, r), 0);
        if (r.b.size == 0)
            break;
        names.emplace_back(r.b.data);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"name", "boot-device", "keymap", "diag-level"}));
    Request v;
    v.text("boot-device");
    ASSERT_EQ(send(OPROMGETOPT, v), 0);
    EXPECT_EQ(v.b.size, 8);
    EXPECT_STREQ(v.b.data, "disk net");
    Request empty;
    empty.text("keymap");
    ASSERT_EQ(send(OPROMGETOPT, empty), 0);
    EXPECT_EQ(empty.b.size, 0);
    Request failing;
    failing.text("diag-level");
    EXPECT_EQ(send(OPROMGETOPT, failing), -1);
}

// The variables are found by name in one step; a machine whose variables
// change after the first request (renamed in place, replaced, added to, as a
// test may do) is answered as it is now, never from what was indexed before.
TEST_F(Openprom, OptionsAreAnsweredAsTheVariablesAreNow) {
    auto next = [&](const char* prev) {
        Request r;
        r.text(prev);
        EXPECT_EQ(send(OPROMNXTOPT, r), 0) << prev;
        return r.b.size == 0 ? std::string("(end)") : std::string(r.b.data);
    };
    auto value = [&](const char* name) {
        Request r;
        r.text(name);
        EXPECT_EQ(send(OPROMGETOPT, r), 0) << name;
        return r.b.size == 0 ? std::string("(none)") : std::string(r.b.data);
    };
    EXPECT_EQ(next("boot-device"), "keymap");
    EXPECT_EQ(next("Boot-Device"), "(end)"); // exact names only: no such variable
    EXPECT_EQ(value("boot-device"), "disk net");

    std::vector<sim::NvramVariable>& vars = sim::machine().nvram;
    vars[0].name = "boot-path"; // in place: the same storage, the same number
    EXPECT_EQ(value("boot-device"), "(none)");
    EXPECT_EQ(value("boot-path"), "disk net");
    EXPECT_EQ(next("boot-path"), "keymap");
    EXPECT_EQ(next("boot-device"), "(end)");

    vars.push_back({"auto-boot?", "true", std::string("true"), false});
    EXPECT_EQ(next("diag-level"), "auto-boot?");
    EXPECT_EQ(value("auto-boot?"), "true");
    vars = {{"input-device", "ttya", std::string("keyboard"), false}};
    EXPECT_EQ(next("name"), "input-device");
    EXPECT_EQ(next("input-device"), "(end)");
    EXPECT_EQ(value("input-device"), "ttya");
    EXPECT_EQ(value("keymap"), "(none)");
}

// The kernel's copy of a request holds only what this request brought: a
// name whose NUL lies past the request's size is refused, whatever an
// earlier, larger request left behind it.
TEST_F(Openprom, ARequestSeesOnlyItsOwnBytes) {
    Request big;
    big.text("boot-device");
    ASSERT_EQ(send(OPROMGETOPT, big), 0);
    Request small;
    std::memcpy(small.b.data, "boot-device", 11); // no NUL within the size
    small.b.size = 11;
    EXPECT_EQ(send(OPROMGETOPT, small), -1);
    EXPECT_EQ(err_, EINVAL);
    small.b.size = 12;
    EXPECT_EQ(send(OPROMGETOPT, small), 0);
    EXPECT_STREQ(small.b.data, "disk net");
}

// The request buffer is copied in and out: an address the caller cannot use
// is EFAULT, never a crash, also where only the byte area's end lies outside.
TEST_F(Openprom, BadBuffersFault) {
    EXPECT_EQ(kvh_ioctl(fd_, OPROMCHILD, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    long page = ::sysconf(_SC_PAGESIZE);
    void* p =
        ::mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    auto* base = static_cast<char*>(p);
    ::munmap(base + page, static_cast<std::size_t>(page));
    EXPECT_EQ(kvh_ioctl(fd_, OPROMCHILD, base + page), -1);
    EXPECT_EQ(errno, EFAULT);
    auto* b = reinterpret_cast<OpromBuffer*>(base + page - 16); // 12 bytes of area before the hole
    std::uint32_t zero = 0;
    std::memcpy(b->data, &zero, 4);
    b->size = 64;
    EXPECT_EQ(kvh_ioctl(fd_, OPROMCHILD, b), -1);
    EXPECT_EQ(errno, EFAULT);
    b->size = 12;
    EXPECT_EQ(kvh_ioctl(fd_, OPROMCHILD, b), 0);
    EXPECT_EQ(b->size, 4);
    ::munmap(base, static_cast<std::size_t>(page));
}

// Whether the option requests count the NUL in their sizes is the
// firmware's: with the count, text answers are one longer; the walk's end
// and a missing variable stay 0.
TEST(OpenpromOptions, SizesThatCountTheNul) {
    std::string toml = std::string(TREE) + "[firmware]\noption-sizes-count-nul = true\n";
    boot(toml.c_str());
    int fd = kvh_open("/dev/openprom", KVH_O_RDONLY);
    ASSERT_GE(fd, 0);
    struct Case {
        int request;
        const char* input;
        int size;
    };
    for (const Case& c :
         {Case{OPROMNXTOPT, "", 5}, Case{OPROMNXTOPT, "boot-device", 7}, Case{OPROMNXTOPT, "diag-level", 0},
          Case{OPROMGETOPT, "boot-device", 9}, Case{OPROMGETOPT, "keymap", 1}, Case{OPROMGETOPT, "no-such", 0}}) {
        Request r;
        r.text(c.input);
        ASSERT_EQ(kvh_ioctl(fd, c.request, &r.b), 0) << c.input;
        EXPECT_EQ(r.b.size, c.size) << c.input;
    }
    kvh_close(fd);
    sim::halt();
}

TEST(OpenpromOpen, BusyTimesThenOpens) {
    boot("[faults]\nopenprom-busy = 2\n");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(kvh_open("/dev/openprom", KVH_O_RDONLY), -1);
        EXPECT_EQ(errno, EAGAIN);
    }
    EXPECT_GE(kvh_open("/dev/openprom", KVH_O_RDONLY), 0);
    sim::halt();
}

TEST(OpenpromOpen, DescribedErrorOnEveryOpen) {
    boot("[faults]\nopenprom-error = \"ENXIO\"\n");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(kvh_open("/dev/openprom", KVH_O_RDONLY), -1);
        EXPECT_EQ(errno, ENXIO);
    }
    sim::halt();
}

// A failing request limited to one walk (one open of the device) or to the
// nth request it matches; the busy opens before a walk do not count as walks.
TEST(OpenpromFaults, LimitedToOneWalkOrToTheNthRequest) {
    struct Case {
        const char* limit;
        std::vector<bool> fails; // the model read on opens 1, 2, 3 (two reads each)
    };
    for (const Case& c : {Case{"walk = 2", {false, false, true, true, false, false}},
                          Case{"nth = 3", {false, false, true, false, false, false}},
                          Case{"walk = 3, nth = 2", {false, false, false, false, false, true}}}) {
        boot((std::string("[[node]]\nboard = 3\ntype = \"cpu\"\n[faults]\nopenprom-busy = 1\n"
                          "request = [{ request = \"OPROMGETPROP\", argument = \"model\", ") +
              c.limit + " }]\n")
                 .c_str());
        EXPECT_EQ(kvh_open("/dev/openprom", KVH_O_RDONLY), -1); // busy: no walk
        std::vector<bool> fails;
        for (int open = 0; open < 3; ++open) {
            int fd = kvh_open("/dev/openprom", KVH_O_RDONLY);
            ASSERT_GE(fd, 0);
            Request board, quarlet;
            ASSERT_EQ(kvh_ioctl(fd, OPROMCHILD, &board.node(0).b), 0);
            ASSERT_EQ(kvh_ioctl(fd, OPROMCHILD, &quarlet.node(board.answer()).b), 0);
            for (int read = 0; read < 2; ++read) {
                Request r;
                errno = 0;
                int rc = kvh_ioctl(fd, OPROMGETPROP, &r.text("model").b);
                fails.push_back(rc == -1 && errno == EIO);
            }
            kvh_close(fd);
        }
        EXPECT_EQ(fails, c.fails) << c.limit;
        sim::halt();
    }
}

// The statistics as the host interface reads them: exactly the statistic
// named by module, instance and name, and exactly its named value.
TEST(Kstat, ReadsTheNamedValueOfTheNamedStatistic) {
    boot("[[kstat]]\ninstance = 2\nbsr = 0x12345678\n[[kstat]]\ninstance = 20\n"
         "[[kstat]]\ninstance = 4\nbsr = 1\nread-fails = true\n");
    kvh_kstat* kc = kvh_kstat_open();
    ASSERT_NE(kc, nullptr);
    std::uint32_t v = 7;
    EXPECT_EQ(kvh_kstat_read_u32(kc, "unix", 2, "zdv", "bsr", &v), 0);
    EXPECT_EQ(v, 0x12345678u);
    EXPECT_EQ(kvh_kstat_read_u32(kc, "unix", 2, "zdv", "bcr", &v), 0); // the controller's other register
    EXPECT_EQ(v, 0x00000C03u);
    struct Miss {
        const char* module;
        int instance;
        const char* name;
        const char* field;
    };
    for (const Miss& m :
         {Miss{"unix", 1, "zdv", "bsr"}, Miss{"unix", 20, "zdv", "bsr"}, // none; no bsr
          Miss{"zdv", 2, "unix", "bsr"}, Miss{"unix", 0, "zdv_misc", "bsr"}, Miss{"unix", 2, "zdv", "ticks"}}) {
        errno = 0;
        EXPECT_EQ(kvh_kstat_read_u32(kc, m.module, m.instance, m.name, m.field, &v), -1) << m.name << m.instance;
        EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_EQ(kvh_kstat_read_u32(kc, "unix", 4, "zdv", "bsr", &v), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(kvh_kstat_close(kc), 0);
    EXPECT_EQ(kvh_kstat_close(kc), -1);
    sim::halt();
    boot("[faults]\nkstat-open-fails = true\n");
    EXPECT_EQ(kvh_kstat_open(), nullptr);
    sim::halt();
}

} // namespace
