// The running chip's log of its operations and the power cuts it strikes.
#include "sim/board/power_cut.h"

#include "hardware/am29f040.h"
#include "sim/description/chip_record.h"
#include "sim/description/file_io.h"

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

using namespace chip_record;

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

class PowerLog final : public OperationLog {
public:
    explicit PowerLog(const Prom& p) : file_(p.chip_state_file), cuts_(p.power_cuts), seen_(cuts_.size(), 0) {}
    ~PowerLog() override {
        if (record_)
            ::munmap(record_, SIZE);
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
        if (!chip_record::read(file_, r))
            chip_record::write(file_, r);
        int fd = ::open(file_.c_str(), O_RDWR | O_CLOEXEC);
        void* base = fd < 0 ? MAP_FAILED : ::mmap(nullptr, SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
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

std::unique_ptr<OperationLog> operation_log(const Prom& p) {
    if (p.chip_state_file.empty() && p.power_cuts.empty())
        return nullptr;
    return std::make_unique<PowerLog>(p);
}

} // namespace sim
