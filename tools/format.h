// printf into a std::string, for the tools, the tests and the bench: one
// helper, checked against its format by the compiler (std::format is not in
// every compiler this tree builds with).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace tools {

// The text printf would print for format and its arguments, whatever its length.
[[gnu::format(printf, 1, 2)]] inline std::string format(const char* format, ...) {
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(s.data(), s.size() + 1, format, again);
    va_end(again);
    return s;
}

} // namespace tools
