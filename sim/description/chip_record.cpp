// The chip records of a machine folder: their bytes read and written, and
// what an operation a power cut left in progress leaves of a PROM's array.
#include "sim/description/chip_record.h"

#include "hardware/am29f040.h"
#include "sim/description/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {
namespace chip_record {

Record::Record() {
    std::memcpy(bytes + R_MAGIC, MAGIC, sizeof MAGIC);
}

bool read(const std::string& path, Record& r) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        fail_file(path, std::string("cannot open: ") + std::strerror(errno));
    }
    ssize_t n = ::read(fd, r.bytes, SIZE);
    char extra;
    bool more = n == static_cast<ssize_t>(SIZE) && ::read(fd, &extra, 1) != 0;
    ::close(fd);
    if (n != static_cast<ssize_t>(SIZE) || more || std::memcmp(r.bytes + R_MAGIC, MAGIC, sizeof MAGIC) != 0)
        fail_file(path, "is not a chip state record (delete it to start the chip idle)");
    return true;
}

void write(const std::string& path, const Record& r) {
    write_file_whole(path, r.bytes, SIZE);
}

} // namespace chip_record

namespace {

using namespace chip_record;

// splitmix64: a small generator whose whole state is the seed, so the same
// seed always leaves the same bits.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::uint8_t random_bits(std::uint64_t seed, std::size_t index, std::uint32_t offset) {
    return static_cast<std::uint8_t>(mix(seed ^ mix(static_cast<std::uint64_t>(index) << 32 | offset)));
}

} // namespace

std::string chip_state_path(const std::string& prom_path) {
    std::string base = prom_path;
    if (base.size() > 5 && base.compare(base.size() - 5, 5, ".prom") == 0)
        base.resize(base.size() - 5);
    return base + ".chip";
}

void keep_chip_state(const Machine& m, Prom& p, std::size_t index, const std::string& path, bool fresh,
                     FolderAccess access) {
    bool read_only = access == FolderAccess::read_only;
    if (!read_only)
        p.chip_state_file = path;
    if (fresh) {
        if (read_only)
            return; // the description's contents: no record of this file's applies
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            fail_file(path, std::string("cannot remove: ") + std::strerror(errno));
        return;
    }
    Record r;
    if (!chip_record::read(path, r) || r.bytes[R_STATE] == IDLE)
        return;
    std::uint32_t offset = 0;
    for (int i = 0; i < 4; ++i)
        offset = offset << 8 | r.bytes[R_OFFSET + i];
    if (r.bytes[R_STATE] == ERASING) {
        // Every cell of the sectors was on its way to 1: each bit got there or not.
        for (std::uint32_t s = 0; s < am29f040::SECTOR_COUNT; ++s) {
            if (!((r.bytes[R_SECTORS] >> s) & 1u))
                continue;
            for (std::uint32_t o = s * am29f040::SECTOR_SIZE; o < (s + 1) * am29f040::SECTOR_SIZE; ++o)
                p.storage[o] = static_cast<std::uint8_t>(p.storage[o] | random_bits(m.power_cut_seed, index, o));
        }
    } else if (r.bytes[R_STATE] == PROGRAMMING && offset < p.storage.size()) {
        // Each bit the byte was to lose was lost or not; programming never sets one.
        std::uint8_t clearing = static_cast<std::uint8_t>(p.storage[offset] & ~r.bytes[R_DATA]);
        std::uint8_t cleared = static_cast<std::uint8_t>(clearing & random_bits(m.power_cut_seed, index, offset));
        p.storage[offset] = static_cast<std::uint8_t>(p.storage[offset] & ~cleared);
    }
    // Only a run ends the operation: what it leaves is in the PROM file now.
    // Looking leaves the record as it was, so the next run leaves the same.
    if (read_only)
        return;
    r.bytes[R_STATE] = IDLE;
    chip_record::write(path, r);
}

} // namespace sim
