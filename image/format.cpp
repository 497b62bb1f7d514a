#include "image/format.h"

uint16_t get_be16(const unsigned char* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t get_be32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void put_be16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

void put_be32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

PromSectionHeader decode_section_header(const unsigned char* raw) {
    PromSectionHeader h{};
    h.magic = get_be32(raw + PSH_MAGIC);
    h.length = static_cast<int32_t>(get_be32(raw + PSH_LENGTH));
    h.type = static_cast<int8_t>(raw[PSH_TYPE]);
    h.cksum = get_be16(raw + PSH_CKSUM);
    for (size_t i = 0; i < PSH_NAME_SIZE; ++i)
        h.name[i] = static_cast<char>(raw[PSH_NAME + i]);
    h.name[PSH_NAME_SIZE] = '\0';
    h.year = get_be16(raw + PSH_YEAR);
    h.month = raw[PSH_MONTH];
    h.day = raw[PSH_DAY];
    h.hour = raw[PSH_HOUR];
    h.minute = raw[PSH_MINUTE];
    h.major = raw[PSH_MAJOR];
    h.minor = raw[PSH_MINOR];
    h.micro = raw[PSH_MICRO];
    return h;
}

void encode_section_header(const PromSectionHeader& h, unsigned char* raw) {
    for (size_t i = 0; i < PROM_HEADER_SIZE; ++i)
        raw[i] = 0;
    put_be32(raw + PSH_MAGIC, h.magic);
    put_be32(raw + PSH_LENGTH, static_cast<uint32_t>(h.length));
    raw[PSH_TYPE] = static_cast<unsigned char>(h.type);
    put_be16(raw + PSH_CKSUM, h.cksum);
    for (size_t i = 0; i < PSH_NAME_SIZE && h.name[i] != '\0'; ++i)
        raw[PSH_NAME + i] = static_cast<unsigned char>(h.name[i]);
    put_be16(raw + PSH_YEAR, h.year);
    raw[PSH_MONTH] = h.month;
    raw[PSH_DAY] = h.day;
    raw[PSH_HOUR] = h.hour;
    raw[PSH_MINUTE] = h.minute;
    raw[PSH_MAJOR] = h.major;
    raw[PSH_MINOR] = h.minor;
    raw[PSH_MICRO] = h.micro;
}

bool has_section_magic(const unsigned char* raw) {
    return get_be32(raw + PSH_MAGIC) == PROM_MAGIC;
}

uint32_t section_version(const PromSectionHeader& h) {
    // One byte per part makes the order numeric: 3.2.30 gives 0x03021E, above 3.2.9 at 0x030209.
    return (static_cast<uint32_t>(h.major) << 16) | (static_cast<uint32_t>(h.minor) << 8) | h.micro;
}

bool section_inside_image(uint32_t offset, int32_t length) {
    // The sign test comes first: a length of -1 would wrap the 64-bit sum to offset + 31 and pass.
    // At offset 0x40000 the largest length accepted is 0x3FFE0.
    return length >= 0 &&
           static_cast<uint64_t>(offset) + PROM_HEADER_SIZE + static_cast<uint64_t>(length) <= PROM_IMAGE_SIZE;
}

int16_t checksum(const unsigned char* data, int32_t count) {
    // The words' high bytes and low bytes summed apart, eight bytes a turn:
    // (high << 8) + low is the words' sum, and only its low 16 bits count,
    // so the carries lost from either do not matter.
    uint32_t high = 0, low = 0;
    int32_t left = count;
    for (; left >= 8; left -= 8, data += 8) {
        high += static_cast<uint32_t>(data[0]) + data[2] + data[4] + data[6];
        low += static_cast<uint32_t>(data[1]) + data[3] + data[5] + data[7];
    }
    for (; left > 1; left -= 2, data += 2) {
        high += data[0];
        low += data[1];
    }
    if (left == 1)
        low += data[0];
    uint32_t sum = (high << 8) + low;
    uint16_t result = static_cast<uint16_t>(0xFFFFu - (sum & 0xFFFFu));
    if (result == 0)
        result = 0xFFFF;
    return static_cast<int16_t>(result);
}

void seal_section(PromSectionHeader h, unsigned char* raw) {
    h.magic = PROM_MAGIC;
    // Needs h.length set and the data in place; the header itself is not summed, so it can be
    // written afterwards.
    h.cksum = static_cast<uint16_t>(checksum(raw + PROM_HEADER_SIZE, h.length));
    encode_section_header(h, raw);
}
