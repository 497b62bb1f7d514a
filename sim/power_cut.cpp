#include "sim/power_cut.h"

#include "hardware/am29f040.h"
#include "sim/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {
namespace {

// The record: explicit bytes, so that any build reads any other's.
constexpr std::size_t RECORD_SIZE = 16;
constexpr std::size_t R_MAGIC = 0; // "KVCS"
constexpr std::size_t R_STATE = 4; // IDLE, ERASING or PROGRAMMING
constexpr std::size_t R_SECTORS = 5;
constexpr std::size_t R_DATA = 6;
constexpr std::size_t R_STRUCK = 7; // bit i: power cut i has struck
constexpr std::size_t R_OFFSET = 8; // 4 bytes, big-endian
constexpr char MAGIC[4] = {'K', 'V', 'C', 'S'};
constexpr std::uint8_t IDLE = 0, ERASING = 1, PROGRAMMING = 2;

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

bool in_scope(const PowerCut& c, const ChipOperation& op) {
    if (c.erase != op.erase)
        return false;
    if (op.erase) {
        for (std::uint32_t s = c.first; s <= c.last && s < am29f040::SECTOR_COUNT; ++s)
            if ((op.sectors >> s) & 1u)
                return true;
        return false;
    }
    return op.offset >= c.first && op.offset <= c.last;
}

// The machine loses its power: the process ends at once, writing nothing
// more (standard output's buffer included).
[[noreturn]] void cut_power() {
    ::kill(::getpid(), SIGKILL);
    for (;;)
        ::pause();
}

// The record as a file of RECORD_SIZE bytes; the operation in progress, or
// none, and the power cuts that have struck.
struct Record {
    std::uint8_t bytes[RECORD_SIZE] = {};
    Record() { std::memcpy(bytes + R_MAGIC, MAGIC, sizeof MAGIC); }
};

// Reads the record at path; false when there is none.
bool read_record(const std::string& path, Record& r) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        fail_file(path, std::string("cannot open: ") + std::strerror(errno));
    }
    ssize_t n = ::read(fd, r.bytes, RECORD_SIZE);
    char extra;
    bool more = n == static_cast<ssize_t>(RECORD_SIZE) && ::read(fd, &extra, 1) != 0;
    ::close(fd);
    if (n != static_cast<ssize_t>(RECORD_SIZE) || more || std::memcmp(r.bytes + R_MAGIC, MAGIC, sizeof MAGIC) != 0)
        fail_file(path, "is not a chip state record (delete it to start the chip idle)");
    return true;
}

// Writes r to path, whole or not at all.
void write_record(const std::string& path, const Record& r) {
    write_file_whole(path, r.bytes, RECORD_SIZE);
}

class PowerLog final : public OperationLog {
public:
    explicit PowerLog(const Prom& p) : file_(p.chip_state_file), cuts_(p.power_cuts), seen_(cuts_.size(), 0) {}
    ~PowerLog() override {
        if (record_)
            ::munmap(record_, RECORD_SIZE);
    }

    void begun(const ChipOperation& op) override {
        if (std::uint8_t* r = record()) {
            r[R_SECTORS] = op.sectors;
            r[R_DATA] = op.data;
            for (int i = 0; i < 4; ++i)
                r[R_OFFSET + i] = static_cast<std::uint8_t>(op.offset >> (24 - 8 * i));
            // The state last: a kill between these stores leaves either no
            // operation or a whole one.
            std::atomic_signal_fence(std::memory_order_seq_cst);
            r[R_STATE] = op.erase ? ERASING : PROGRAMMING;
        }
        for (std::size_t i = 0; i < cuts_.size(); ++i) {
            if (!in_scope(cuts_[i], op) || ++seen_[i] != cuts_[i].nth)
                continue;
            if (std::uint8_t* r = record()) {
                if ((r[R_STRUCK] >> i) & 1u)
                    continue; // this folder has had this power cut
                r[R_STRUCK] = static_cast<std::uint8_t>(r[R_STRUCK] | 1u << i);
            }
            std::atomic_signal_fence(std::memory_order_seq_cst);
            cut_power();
        }
    }

    void ended() override {
        if (record_)
            record_[R_STATE] = IDLE;
    }

private:
    // The record, mapped shared so every store is in the file at once; made
    // at the first operation. Null outside a machine folder.
    std::uint8_t* record() {
        if (record_ || file_.empty())
            return record_;
        Record r;
        if (!read_record(file_, r))
            write_record(file_, r);
        int fd = ::open(file_.c_str(), O_RDWR | O_CLOEXEC);
        void* base = fd < 0 ? MAP_FAILED : ::mmap(nullptr, RECORD_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (fd >= 0)
            ::close(fd);
        if (base == MAP_FAILED)
            fail_file(file_, std::string("cannot map: ") + std::strerror(errno));
        record_ = static_cast<std::uint8_t*>(base);
        return record_;
    }

    std::string file_;
    std::uint8_t* record_ = nullptr;
    const std::vector<PowerCut>& cuts_;
    std::vector<int> seen_;
};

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
    if (!read_record(path, r) || r.bytes[R_STATE] == IDLE)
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
    write_record(path, r);
}

std::unique_ptr<OperationLog> operation_log(const Prom& p) {
    if (p.chip_state_file.empty() && p.power_cuts.empty())
        return nullptr;
    return std::make_unique<PowerLog>(p);
}

} // namespace sim
