/*
 * Slices a fuzz input of any length, in order, into a fixed-size PROM image, clamping each slice
 * to its own region.
 */
#include "tests/fuzz/fuzz_target.h"

#include "image/format.h"

#include <algorithm>
#include <cstring>

std::vector<unsigned char> image_from_input(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> image(PROM_IMAGE_SIZE, 0xFF);
    std::size_t first = std::min<std::size_t>(size, PROM_HEADER_SIZE);
    std::memcpy(image.data(), data, first);
    if (size > PROM_HEADER_SIZE) {
        // A 40-byte input leaves 8 bytes here; the other 24 of both copies stay 0xFF.
        std::size_t second = std::min<std::size_t>(size - PROM_HEADER_SIZE, PROM_HEADER_SIZE);
        for (std::uint32_t at : {0x40000u, 0x70000u})
            std::memcpy(image.data() + at, data + PROM_HEADER_SIZE, second);
    }
    if (size > 2 * PROM_HEADER_SIZE) {
        // Capped to end just below 0x40000, so the second header already laid there survives;
        // input beyond that is ignored.
        std::size_t rest = std::min<std::size_t>(size - 2 * PROM_HEADER_SIZE, 0x40000 - PROM_HEADER_SIZE);
        std::memcpy(image.data() + PROM_HEADER_SIZE, data + 2 * PROM_HEADER_SIZE, rest);
    }
    return image;
}
