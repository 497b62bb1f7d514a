#include "program/util.h"

#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Standard error replaced by a stream that collects what is written and, like
// a real write may, changes errno on every write.
class CapturedStderr {
public:
    CapturedStderr() {
        cookie_io_functions_t io{};
        io.write = [](void* cookie, const char* buf, std::size_t size) -> ssize_t {
            static_cast<std::string*>(cookie)->append(buf, size);
            errno = EPIPE;
            return static_cast<ssize_t>(size);
        };
        stream_ = fopencookie(&text_, "w", io);
        std::setvbuf(stream_, nullptr, _IONBF, 0);
        saved_ = stderr;
        stderr = stream_;
    }
    ~CapturedStderr() { release(); }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    // Puts standard error back and delivers what was written.
    std::string release() {
        if (stream_ != nullptr) {
            stderr = saved_;
            std::fclose(stream_);
            stream_ = nullptr;
        }
        return text_;
    }

private:
    std::string text_;
    FILE* stream_ = nullptr;
    FILE* saved_ = nullptr;
};

struct ErrorCase {
    const char* what;
    const char* progname_path;
    int errno_before;
    std::function<int()> call;
    std::string expected;
};

TEST(Error, EachFormCapturedFromStandardError) {
    const std::string enoent = std::strerror(ENOENT);
    const std::string eio = std::strerror(EIO);
    const ErrorCase cases[] = {
        {"message only, the line left open", "flash-update", 0,
         [] { return kelvane::_error("Can't open %s", "/dev/quarlet:3"); }, "flash-update: Can't open /dev/quarlet:3"},
        {"error text after the message; errno as the caller left it", "flash-update", ENOENT,
         [] { return kelvane::_error("Can't lock pages"); }, "flash-update: Can't lock pages: " + enoent + "\n"},
        {"a message with its own line break", "flash-update", EIO, [] { return kelvane::_error("%d bytes\n", 4); },
         "flash-update: 4 bytes\n: " + eio + "\n"},
        {"null format: the next argument is the format, errno never shown", "flash-update", ENOENT,
         [] { return kelvane::_error(nullptr, "board %d busy", 3); }, "flash-update: board 3 busy\n"},
        {"null format with errno 0", "flash-update", 0, [] { return kelvane::_error(nullptr, "%s", "x"); },
         "flash-update: x\n"},
        {"several slashes: the part after the last", "/usr/platform/sbin/flash-update", 0,
         [] { return kelvane::_error("m"); }, "flash-update: m"},
        {"a name ending in a slash is empty", "/usr/sbin/", 0, [] { return kelvane::_error("m"); }, ": m"},
    };
    for (const ErrorCase& c : cases) {
        setprogname(c.progname_path);
        CapturedStderr capture;
        errno = c.errno_before;
        int result = c.call();
        std::string text = capture.release();
        EXPECT_EQ(result, 1) << c.what;
        EXPECT_EQ(text, c.expected) << c.what;
    }
}

TEST(Error, SetprognameKeepsThePointerNotACopy) {
    char name[] = "dir/first";
    setprogname(name);
    std::memcpy(name + 4, "later", 6);
    CapturedStderr capture;
    errno = 0;
    kelvane::_error("m");
    EXPECT_EQ(capture.release(), "later: m");
}

TEST(Error, OneFileForBothStreamsKeepsTheOrderOfEvents) {
    // Standard output to a file or pipe is fully buffered: the heading printed
    // before the fault must still come before the diagnostic.
    ProgramRun child = run_in_child(
        [] {
            std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
            setprogname("flash-update");
            std::printf("\nCurrent System Board PROM Revisions:\n");
            errno = EAGAIN;
            kelvane::_error("Can't lock pages");
            std::printf("after\n");
            std::fflush(nullptr);
            _exit(0);
        },
        {.stderr_to_stdout = true});
    ASSERT_GE(child.status, 0);
    ASSERT_TRUE(child.signal == 0 && child.status == 0);
    EXPECT_EQ(child.out, "\nCurrent System Board PROM Revisions:\nflash-update: Can't lock pages: " +
                             std::string(std::strerror(EAGAIN)) + "\nafter\n");
}

TEST(ErrorDeathTest, NoPrefixBeforeSetprogname) {
    // A fresh process, in which setprogname has never been called.
    // The threadsafe style re-executes the test program, which the host
    // cannot do for a SPARC one under qemu; there the fork of this process
    // is fresh too, since ctest runs every test in a process of its own.
    if (sizeof(KELVANE_TEST_EMULATOR) == 1)
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            errno = 0;
            int result = kelvane::_error("plain %d", 7);
            std::exit(result == 1 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "^plain 7$");
}

} // namespace
