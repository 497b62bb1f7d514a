// kvh_snprintf's contract, checked over whichever vsnprintf the test
// executable links: at most size bytes, the NUL included, and always the
// whole text's length, for texts that fit, are cut, or outgrow the first
// scratch size.
#ifndef KELVANE_TESTS_HOST_SNPRINTF_CASES_H
#define KELVANE_TESTS_HOST_SNPRINTF_CASES_H

#include "platform/host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// A format as a message catalogue hands it over: not a literal, so that the
// compiler's ISO check of numbered arguments does not see it, as it does not
// see a translation.
inline const char* catalogue(const char* format) {
    return format;
}

inline void expect_snprintf_contract() {
    struct Case {
        std::size_t size;
        std::string stored; // the buffer's bytes up to its NUL; none at all for size 0
    };
    for (const Case& c : std::vector<Case>{{64, "b=42,a"}, {7, "b=42,a"}, {6, "b=42,"}, {3, "b="}, {1, ""}, {0, ""}}) {
        SCOPED_TRACE(c.size);
        char buf[80];
        std::memset(buf, '#', sizeof buf);
        int n = kvh_snprintf(buf, c.size, catalogue("%2$s=%1$d,%3$s"), 42, "b", "a");
        EXPECT_EQ(n, 6);
        if (c.size > 0) {
            EXPECT_EQ(std::string(buf), c.stored);
        }
        EXPECT_EQ(std::string(buf + c.size, 8), std::string(8, '#'));
    }
    EXPECT_EQ(kvh_snprintf(nullptr, 0, "%s", "length only"), 11);

    // A text longer than the first scratch sizes, whole and cut.
    const std::string long_text = std::string(700, 'q') + "zdv";
    for (std::size_t size : {std::size_t{1000}, std::size_t{704}, std::size_t{703}, std::size_t{10}}) {
        SCOPED_TRACE(size);
        std::vector<char> buf(size + 8, '#');
        EXPECT_EQ(kvh_snprintf(buf.data(), size, "%s", long_text.c_str()), 703);
        EXPECT_EQ(std::string(buf.data()), long_text.substr(0, size - 1));
        EXPECT_EQ(std::string(buf.data() + size, 8), std::string(8, '#'));
    }
}

#endif
