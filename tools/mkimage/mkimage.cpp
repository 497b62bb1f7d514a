#include "tools/mkimage/mkimage.h"

#include "program/checksum.h"
#include "tools/format.h"

#include <cstdio>
#include <stdexcept>

namespace mkimage {
namespace {

using tools::format;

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

// Writes one section (header and data) at offset of image.
void put_section(std::vector<unsigned char>& image, std::uint32_t offset, std::int8_t type, const SectionPlan& s,
                 Random& random) {
    std::uint32_t length = s.data ? static_cast<std::uint32_t>(s.data->size()) : s.length;
    unsigned char* data = image.data() + offset + PROM_HEADER_SIZE;
    for (std::uint32_t i = 0; i < length; i += 8) {
        std::uint64_t word = random.next();
        for (std::uint32_t j = 0; j < 8 && i + j < length; ++j)
            data[i + j] = s.data ? (*s.data)[i + j] : static_cast<unsigned char>(word >> (56 - 8 * j));
    }
    PromSectionHeader h{};
    h.length = static_cast<std::int32_t>(length);
    h.type = type;
    for (std::size_t i = 0; i < s.name.size(); ++i)
        h.name[i] = s.name[i];
    h.year = s.year;
    h.month = s.month;
    h.day = s.day;
    h.hour = s.hour;
    h.minute = s.minute;
    h.major = s.major;
    h.minor = s.minor;
    h.micro = s.micro;
    seal_section(h, image.data() + offset);
}

// The room for data of a section at offset that must end by limit.
std::uint64_t room(std::uint32_t offset, std::uint32_t limit) {
    return limit - offset - PROM_HEADER_SIZE;
}

void check_section(const char* which, const SectionPlan& s, std::uint64_t room) {
    if (s.name.size() > PSH_NAME_SIZE - 1 || s.name.find('\0') != std::string::npos)
        throw std::invalid_argument(std::string(which) + " section name \"" + s.name + "\" is longer than 5 characters");
    std::uint64_t length = s.data ? s.data->size() : s.length;
    if (length > room)
        throw std::invalid_argument(std::string(which) + format(" section of %ld bytes does not fit in %ld bytes",
                                                                static_cast<long>(length), static_cast<long>(room)));
}

} // namespace

const BoardType* find_board_type(const std::string& name) {
    for (const BoardType& bt : board_types)
        if (name == bt.name)
            return &bt;
    return nullptr;
}

bool parse_version(const std::string& text, SectionPlan& s) {
    SectionVersion v;
    if (!parse_section_version(text, v))
        return false;
    s.major = v.major;
    s.minor = v.minor;
    s.micro = v.micro;
    return true;
}

bool parse_date(const std::string& text, SectionPlan& s) {
    SectionDate d;
    if (!parse_section_date(text, d))
        return false;
    s.year = d.year;
    s.month = d.month;
    s.day = d.day;
    s.hour = d.hour;
    s.minute = d.minute;
    return true;
}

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

std::vector<std::string> check_image(const std::vector<unsigned char>& image, const BoardType& type) {
    std::vector<std::string> broken;
    if (image.size() != PROM_IMAGE_SIZE) {
        broken.push_back(format("size: %ld bytes, not %ld", static_cast<long>(image.size()),
                                static_cast<long>(PROM_IMAGE_SIZE)));
        return broken;
    }
    PromSectionHeader first = decode_section_header(image.data());
    if (first.magic != PROM_MAGIC)
        broken.push_back("condition 1: the first header does not begin with the magic \"TGRX\"");
    if (first.type != type.code)
        broken.push_back(format("condition 1: the first header has type code %ld, not %ld",
                                static_cast<long>(first.type), static_cast<long>(type.code)) +
                         " (" + type.name + ")");

    struct Section {
        const char* which;
        std::uint32_t offset;
        PromSectionHeader h;
    };
    const Section sections[] = {
        {"first", 0, first},
        {"second", type.second_offset, decode_section_header(image.data() + type.second_offset)},
    };
    for (const Section& s : sections) {
        if (!section_inside_image(s.offset, s.h.length))
            broken.push_back(std::string("condition 2: the ") + s.which +
                             format(" section's data (length %ld at offset 0x%lx) runs outside the image",
                                    static_cast<long>(s.h.length), static_cast<long>(s.offset)));
    }
    for (const Section& s : sections) {
        if (!section_inside_image(s.offset, s.h.length)) {
            broken.push_back(std::string("condition 3: the ") + s.which +
                             " section's checksum cannot be verified: its data runs outside the image");
            continue;
        }
        auto sum = static_cast<std::uint16_t>(checksum(image.data() + s.offset + PROM_HEADER_SIZE, s.h.length));
        if (sum != s.h.cksum)
            broken.push_back(std::string("condition 3: the ") + s.which +
                             format(" section's checksum does not verify (stored 0x%04lx, computed 0x%04lx)",
                                    static_cast<long>(s.h.cksum), static_cast<long>(sum)));
    }
    if (type.code == 1 && section_version(first) < WARN_VERSION)
        broken.push_back(format("condition 4: the CPU firmware's first section is at version %ld.%ld.",
                                static_cast<long>(first.major), static_cast<long>(first.minor)) +
                         format("%ld, below 3.2.9", static_cast<long>(first.micro)));
    return broken;
}

} // namespace mkimage
