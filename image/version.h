// A section's version and date stamp as people write them: the one reader of
// both, for machine descriptions and kelvane-mkimage's options alike.
#pragma once

#include <cstdint>
#include <string_view>

// A section's version as the listing prints it: major.minor.micro.
struct SectionVersion {
    std::uint8_t major = 0, minor = 0, micro = 0;
};

// A section's date stamp.
struct SectionDate {
    std::uint16_t year = 0;
    std::uint8_t month = 0, day = 0, hour = 0, minute = 0;
};

// Reads "A.B.C", each part 0 to 255, the form the revision listing prints;
// false (v unchanged) when text is not one.
bool parse_section_version(std::string_view text, SectionVersion& v);

// Reads a date stamp "YYYY/MM/DD HH:MM", the form the revision listing
// prints; "YYYY-MM-DD HH:MM" is read too. The year is 0 to 65535, the other
// parts one or two digits in their calendar's range; false (d unchanged)
// when text is not one.
bool parse_section_date(std::string_view text, SectionDate& d);
