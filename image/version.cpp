/*
 * Parses version and date text from left to right: small helpers strip digits or one expected
 * character off the front of a view, and each parser chains them with ||, so the first mismatch
 * ends the parse.
 */
#include "image/version.h"

#include <cstddef>

namespace {

// Takes a decimal number of 1 to max_digits digits off the front of s.
bool take_number(std::string_view& s, std::size_t max_digits, unsigned& v) {
    std::size_t n = 0;
    v = 0;
    // The digit cap also bounds v, at most 99999 for the year's five digits, so it cannot overflow
    // before the caller's range test.
    while (n < s.size() && n < max_digits && s[n] >= '0' && s[n] <= '9')
        v = v * 10 + static_cast<unsigned>(s[n++] - '0');
    s.remove_prefix(n);
    return n > 0;
}

// Takes the character c off the front of s.
bool take_char(std::string_view& s, char c) {
    if (s.empty() || s.front() != c)
        return false;
    s.remove_prefix(1);
    return true;
}

} // namespace

bool parse_section_version(std::string_view text, SectionVersion& v) {
    unsigned a, b, c;
    // Range tests come last, since b and c are unset until their reads run; "3.2.9x" fails on the
    // leftover x.
    if (!take_number(text, 3, a) || !take_char(text, '.') || !take_number(text, 3, b) || !take_char(text, '.') ||
        !take_number(text, 3, c) || !text.empty() || a > 255 || b > 255 || c > 255)
        return false;
    v = SectionVersion{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c)};
    return true;
}

bool parse_section_date(std::string_view text, SectionDate& d) {
    unsigned y, mo, da, h, mi;
    // One separator serves both places, so "2001/02-03 10:00" fails at the dash.
    char sep = text.find('/') != std::string_view::npos ? '/' : '-';
    if (!take_number(text, 5, y) || !take_char(text, sep) || !take_number(text, 2, mo) || !take_char(text, sep) ||
        !take_number(text, 2, da) || !take_char(text, ' ') || !take_number(text, 2, h) || !take_char(text, ':') ||
        !take_number(text, 2, mi) || !text.empty() || y > 65535 || mo < 1 || mo > 12 || da < 1 || da > 31 || h > 23 ||
        mi > 59)
        return false;
    d = SectionDate{static_cast<std::uint16_t>(y), static_cast<std::uint8_t>(mo), static_cast<std::uint8_t>(da),
                    static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(mi)};
    return true;
}
