// The section checksum of the firmware images and the test of both sections
// of a carried image. checksum is inline and touches nothing but the bytes it
// is given, so that the firmware image builder computes it by the same rule.
#pragma once

#include <cstdint>

// The section checksum of count bytes at data: the sum of big-endian words (an
// odd last byte added as a low-order value), carries out of bit 15 dropped,
// complemented, 0 turned into 0xFFFF; the 16-bit pattern as a signed value.
inline std::int16_t checksum(const unsigned char* data, std::int32_t count) {
    std::uint32_t sum = 0;
    std::int32_t left = count;
    while (left > 1) {
        sum += (static_cast<std::uint32_t>(data[0]) << 8) | data[1];
        data += 2;
        left -= 2;
    }
    if (left == 1)
        sum += data[0];
    std::uint16_t result = static_cast<std::uint16_t>(0xFFFFu - (sum & 0xFFFFu));
    if (result == 0)
        result = 0xFFFF;
    return static_cast<std::int16_t>(result);
}

// Tests both sections of the carried image at image; returns only when both
// verify, else prints why on standard output and ends the process with status 1.
void VerifyChecksum(const unsigned char* image);
