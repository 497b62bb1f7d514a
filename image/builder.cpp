#include "image/builder.h"

#include "image/format.h"

#include <algorithm>
#include <stdexcept>

namespace {

// splitmix64: small, fast, and the same sequence on every host, so an image
// built from a seed is the same image everywhere.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

// Stores v big-endian at p.
void put_be64(unsigned char* p, std::uint64_t v) {
    put_be32(p, static_cast<std::uint32_t>(v >> 32));
    put_be32(p + 4, static_cast<std::uint32_t>(v));
}

// Writes one section (header and data) at offset of image.
void put_section(std::vector<unsigned char>& image, std::uint32_t offset, std::int8_t type, const SectionPlan& s,
                 Random& random) {
    std::uint32_t length = s.data ? static_cast<std::uint32_t>(s.data->size()) : s.length;
    unsigned char* data = image.data() + offset + PROM_HEADER_SIZE;
    // One word of the sequence per eight bytes, its bytes high first; given
    // data takes the words' places, and the words are drawn all the same, so
    // that the next section's data does not depend on it.
    std::uint32_t whole = length & ~7u;
    if (s.data) {
        for (std::uint32_t i = 0; i < length; i += 8)
            random.next();
        std::copy(s.data->begin(), s.data->end(), data);
    } else {
        for (std::uint32_t i = 0; i < whole; i += 8)
            put_be64(data + i, random.next());
        if (whole < length) {
            std::uint64_t word = random.next();
            for (std::uint32_t j = 0; whole + j < length; ++j)
                data[whole + j] = static_cast<unsigned char>(word >> (56 - 8 * j));
        }
    }
    PromSectionHeader h{};
    h.length = static_cast<std::int32_t>(length);
    h.type = type;
    for (std::size_t i = 0; i < s.name.size(); ++i)
        h.name[i] = s.name[i];
    h.year = s.date.year;
    h.month = s.date.month;
    h.day = s.date.day;
    h.hour = s.date.hour;
    h.minute = s.date.minute;
    h.major = s.version.major;
    h.minor = s.version.minor;
    h.micro = s.version.micro;
    seal_section(h, image.data() + offset);
}

// The room for data of a section at offset that must end by limit.
std::uint64_t room(std::uint32_t offset, std::uint32_t limit) {
    return limit - offset - PROM_HEADER_SIZE;
}

// Throws std::invalid_argument, saying why, when s cannot be built in room bytes.
void check_section(const char* which, const SectionPlan& s, std::uint64_t room) {
    if (s.name.size() > PSH_NAME_SIZE - 1 || s.name.find('\0') != std::string::npos)
        throw std::invalid_argument(std::string(which) + " section name \"" + s.name +
                                    "\" is longer than 5 characters");
    std::uint64_t length = s.data ? s.data->size() : s.length;
    if (length > room)
        throw std::invalid_argument(std::string(which) + " section of " + std::to_string(length) +
                                    " bytes does not fit in " + std::to_string(room) + " bytes");
}

} // namespace

std::vector<unsigned char> build_image(const ImagePlan& plan) {
    if (plan.type == nullptr)
        throw std::invalid_argument("no board type given");
    std::uint32_t second = plan.type->second_offset;
    // The first section may run right up to the second header, never over it.
    check_section("first", plan.first, room(0, second));
    check_section("second", plan.second, room(second, PROM_IMAGE_SIZE));
    std::vector<unsigned char> image(PROM_IMAGE_SIZE, 0xFF);
    Random random{plan.seed};
    put_section(image, 0, plan.type->code, plan.first, random);
    put_section(image, second, 0, plan.second, random);
    return image;
}
