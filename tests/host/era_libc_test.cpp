// The process's host side (host/process.c) over a C library as the server's
// of its era has it, where it differs from this machine's: strerror answers
// a null pointer for a number it does not know, and vsnprintf returns the
// count it wrote, not the length the whole text needs (a value below 1 for
// size 0). Both are this machine's functions behind the link editor's
// --wrap (tests/host/CMakeLists.txt), for every call in this executable.
#include "platform/host.h"
#include "tests/host/snprintf_cases.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
char* __real_strerror(int err);
int __real_vsnprintf(char* buf, std::size_t size, const char* format, va_list ap);

// strerror of the era: a null pointer for the numbers this machine's calls unknown.
char* __wrap_strerror(int err) {
    char* text = __real_strerror(err);
    return std::strncmp(text, "Unknown error", 13) == 0 ? nullptr : text;
}

// vsnprintf of the era: the bytes it wrote, the NUL not counted; -1 for size 0.
int __wrap_vsnprintf(char* buf, std::size_t size, const char* format, va_list ap) {
    int n = __real_vsnprintf(buf, size, format, ap);
    if (n < 0)
        return n;
    if (size == 0)
        return -1;
    return static_cast<std::size_t>(n) < size ? n : static_cast<int>(size - 1);
}
}

namespace {

// vsnprintf as this executable links it.
int era_snprintf(char* buf, std::size_t size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, size, format, ap);
    va_end(ap);
    return n;
}

// The wrapped functions are the ones linked: else the tests below prove nothing.
TEST(EraLibrary, IsTheOneLinked) {
    EXPECT_EQ(strerror(99999), nullptr);
    char buf[4];
    EXPECT_EQ(era_snprintf(buf, sizeof buf, "%s", "quarlet"), 3);
}

// A number the library has no text for gets a fixed one; a known number keeps the library's.
TEST(EraLibrary, StrerrorNeverNull) {
    for (int err : {99999, -1, 0x7fffffff}) {
        SCOPED_TRACE(err);
        const char* text = kvh_strerror(err);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "Unknown error");
    }
    EXPECT_STREQ(kvh_strerror(ENOENT), __real_strerror(ENOENT));
}

// The same contract as over this machine's vsnprintf (process_test.cpp).
TEST(EraLibrary, SnprintfTruncates) {
    expect_snprintf_contract();
}

} // namespace
