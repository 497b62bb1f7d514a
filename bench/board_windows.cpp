#include "bench/board_windows.h"

#include "hardware/am29f040.h"
#include "sim/board/clock.h"
#include "sim/description/machine.h"
#include "sim/kernel/mmu.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

using namespace am29f040;

namespace {

constexpr std::size_t WINDOW_SIZE = CHIP_SIZE; // the program maps the whole PROM

// Puts target in front of the window at base (the kernel's mapping, which
// it returns); munmap ends the stand-in's window with the mapping's.
sim::WindowTarget* stand_in(unsigned char* base, sim::WindowTarget* target) {
    std::size_t offset = 0;
    sim::WindowTarget* mapping = sim::find_window(base, &offset);
    if (mapping == nullptr || offset != 0)
        fail("a PROM window is not mapped where the program holds it");
    sim::unmap_window(base);
    sim::map_window(base, WINDOW_SIZE, target);
    return mapping;
}

// The board type of the board whose flash PROM node is prom, as the
// machine's description gave it.
std::string board_type(const sim::Node& prom) {
    const sim::Property* p = prom.parent != nullptr ? prom.parent->find("board-type") : nullptr;
    if (p == nullptr)
        fail("a board without a type");
    // The value need not end in a NUL, so its size bounds the scan.
    const char* text = reinterpret_cast<const char*>(p->value.data());
    return std::string(text, strnlen(text, p->value.size()));
}

// A tape file: this magic, then per tape its key's length and key, its
// writes and its length (64-bit, this machine's order) and its bytes. Only
// this build of the bench reads what it wrote.
constexpr char TAPE_MAGIC[8] = {'k', 'v', 't', 'a', 'p', 'e', '1', '\n'};

} // namespace

void fail(const char* what) {
    std::fprintf(stderr, "kelvane-bench: %s\n", what);
    std::exit(2);
}

std::string session_key(const std::string& type, int n) {
    return type + "/" + std::to_string(n);
}

// ---- Fixture ---------------------------------------------------------------

void Fixture::start() {
    sessions = 0;
    windows_ = 0;
    // The keys are node pointers, which mean nothing once another machine is booted.
    per_board_.clear();
}

void Fixture::mapped(const sim::Node& prom, unsigned char* base, std::size_t len, bool writable) {
    if (len != WINDOW_SIZE)
        fail("a PROM window is not the whole PROM");
    // The count is per board and not per type, so the first session of a second "cpu" board is
    // again "cpu/0" and shares that recording or tape. opened() has to run before window(),
    // because Replay creates there the windows that window() maps.
    if (windows_++ == 0)
        opened(session_key(board_type(prom), per_board_[&prom]++));
    else
        ++sessions;
    window(base, writable);
}

void Fixture::unmapping(unsigned char*) {
    // The count is 2 only as the first of the pair goes, so closing() runs once per session.
    if (windows_-- == 2)
        closing();
}

// ---- Recorder --------------------------------------------------------------

void Recorder::opened(const std::string& key) {
    if (recordings.count(key)) {
        current_ = nullptr; // one recording per session key is enough
        return;
    }
    // Map elements do not move, so the pointer stays good when later keys are added.
    current_ = &recordings[key];
    last_write_ = -1;
    prev_write_ = -1;
    polls_ = 0;
    step_ = ST_COUNT;
}

void Recorder::window(unsigned char* base, bool writable) {
    if (current_ == nullptr)
        return;
    Tap& tap = writable ? write_ : read_;
    tap.mapping = stand_in(base, &tap);
}

void Recorder::closing() {
    if (current_ == nullptr)
        return;
    // A loop is otherwise ended by the next write; one still running when the session ends would
    // be lost.
    end_poll();
    current_->end = sim::clock().now();
}

std::uint8_t Recorder::Tap::read(std::size_t offset) {
    // Taken before the cycle is forwarded, so a step or sector begins at the start of its first
    // cycle.
    std::uint64_t at = sim::clock().now();
    std::uint8_t v = mapping->read(offset);
    recorder_.saw_read(static_cast<std::uint32_t>(offset), v, at);
    return v;
}

void Recorder::Tap::write(std::size_t offset, std::uint8_t value) {
    recorder_.saw_write(static_cast<std::uint32_t>(offset), value, sim::clock().now());
    mapping->write(offset, value);
}

void Recorder::enter(Step s, std::uint64_t at) {
    // Commands repeat within a step, as the erase setup does for each sector; returning here keeps
    // the time of the first.
    if (s == step_)
        return;
    step_ = s;
    current_->step_begin[s] = at;
}

void Recorder::touch(std::uint32_t offset, std::uint64_t at) {
    int sector = static_cast<int>(offset / SECTOR_SIZE);
    // Until the first command step_ is ST_COUNT, which would index past the arrays.
    if (step_ < ST_COUNT && !current_->sector_seen[step_][sector]) {
        current_->sector_seen[step_][sector] = true;
        current_->sector_begin[step_][sector] = at;
    }
}

void Recorder::saw_read(std::uint32_t offset, std::uint8_t value, std::uint64_t at) {
    if (current_ == nullptr)
        return;
    Recording& r = *current_;
    r.tape.push_back(value);
    ++r.reads;
    // A read straight after a reset is a verification's.
    if (last_write_ == CMD_RESET && polls_ == 0 && offset_ != offset) {
        if (step_ == ST_ERASE)
            enter(ST_BLANK_CHECK, at);
        else if (step_ == ST_PROGRAM)
            enter(ST_VERIFY, at);
    }
    // Verification reads leave polls_ at 0, so end_poll() records no loop for them.
    if (step_ == ST_BLANK_CHECK || step_ == ST_VERIFY) {
        touch(offset, at);
        return;
    }
    ++polls_;
    offset_ = offset;
}

void Recorder::saw_write(std::uint32_t offset, std::uint8_t value, std::uint64_t at) {
    if (current_ == nullptr)
        return;
    Recording& r = *current_;
    ++r.writes;
    // Has to come before poll_kind_ is set below, since it files the reads so far under the
    // previous write's kind.
    end_poll();
    bool data_cycle = prev_write_ == CMD_PROGRAM && last_write_offset_ == COMMAND_ADDR;
    if (value == UNLOCK1_DATA && offset == UNLOCK1_ADDR && !data_cycle)
        unlock_at_ = at;
    if (!data_cycle && (offset & 0x7FFF) == COMMAND_ADDR) {
        Step opens = value == CMD_AUTOSELECT    ? ST_IDENTIFY
                     : value == CMD_ERASE_SETUP ? ST_ERASE
                     : value == CMD_PROGRAM     ? ST_PROGRAM
                                                : step_;
        if (opens != step_) {
            // The two unlock cycles before the command belong to its step.
            if (step_ < ST_COUNT)
                r.step_writes[step_] -= 2;
            // Before the first command the unlock cycles were counted nowhere, so they are only
            // added. With an autoselect and one reset, identify goes 2, 3, 4; the erase's two
            // unlocks make it 6 until the setup command takes them back to 4.
            r.step_writes[opens] += 2;
            enter(opens, unlock_at_);
        }
    }
    // A programmed byte equal to CMD_SECTOR_ERASE does not match, because CMD_PROGRAM has already
    // moved step_ to ST_PROGRAM.
    if (step_ == ST_ERASE && value == CMD_SECTOR_ERASE && offset % SECTOR_SIZE == 0) {
        touch(offset, at);
        poll_kind_ = ST_ERASE;
    } else if (data_cycle) {
        touch(offset, at);
        poll_kind_ = ST_PROGRAM;
    } else {
        poll_kind_ = ST_COUNT;
    }
    if (step_ < ST_COUNT)
        ++r.step_writes[step_];
    prev_write_ = value;
    last_write_offset_ = offset;
    // A data byte may equal CMD_RESET; -1 keeps the polls after it from being taken for a
    // verification.
    last_write_ = data_cycle ? -1 : value;
    offset_ = ~0u;
}

// The reads since the last write were one polling loop.
void Recorder::end_poll() {
    Recording& r = *current_;
    // Reads after other writes, such as the ID reads, have kind ST_COUNT and are dropped.
    if (polls_ != 0 && poll_kind_ == ST_ERASE)
        r.erase_polls.push_back(polls_);
    if (polls_ != 0 && poll_kind_ == ST_PROGRAM) {
        auto& runs = r.program_polls;
        // Run-length coding: poll counts 3, 3, 3, 2 become (3, 3), (1, 2).
        if (!runs.empty() && runs.back().second == polls_)
            ++runs.back().first;
        else
            runs.emplace_back(1, polls_);
    }
    polls_ = 0;
    poll_kind_ = ST_COUNT;
}

// ---- Tapes -----------------------------------------------------------------

std::map<std::string, Tape> tapes_of(const std::map<std::string, Recording>& recordings) {
    std::map<std::string, Tape> tapes;
    // The recordings must outlive the tapes, and their vectors must not grow meanwhile.
    for (const auto& [key, r] : recordings)
        tapes[key] = Tape{r.tape.data(), r.tape.size(), r.writes};
    return tapes;
}

bool write_tapes(const std::string& path, const std::map<std::string, Recording>& recordings) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(TAPE_MAGIC, sizeof TAPE_MAGIC, 1, f) == 1;
    for (const auto& [key, r] : recordings) {
        std::uint64_t head[3] = {key.size(), r.writes, r.tape.size()};
        ok = ok && std::fwrite(&head[0], sizeof head[0], 1, f) == 1 &&
             std::fwrite(key.data(), 1, key.size(), f) == key.size() &&
             std::fwrite(&head[1], sizeof head[1], 2, f) == 2 &&
             std::fwrite(r.tape.data(), 1, r.tape.size(), f) == r.tape.size();
    }
    // Closing comes first so that it happens after a failed write too; an error in flushing the
    // buffer also makes the result false.
    return std::fclose(f) == 0 && ok;
}

TapeFile::TapeFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0)
        fail("cannot open the recorded run");
    size_ = static_cast<std::size_t>(st.st_size);
    // Read in whole before the program starts: the replay's reads then
    // find their bytes in memory, as a chip's array is.
    map_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    // The mapping stays valid without the descriptor.
    close(fd);
    if (map_ == MAP_FAILED)
        fail("cannot map the recorded run");
    const std::uint8_t* p = static_cast<const std::uint8_t*>(map_);
    const std::uint8_t* end = p + size_;
    if (size_ < sizeof TAPE_MAGIC || std::memcmp(p, TAPE_MAGIC, sizeof TAPE_MAGIC) != 0)
        fail("the recorded run is not a tape file");
    p += sizeof TAPE_MAGIC;
    auto u64 = [&]() {
        std::uint64_t v = 0;
        if (end - p < static_cast<std::ptrdiff_t>(sizeof v))
            fail("the recorded run is cut short");
        // Copied because fields may be unaligned: after the magic, a length and the key "cpu/0",
        // the next one is at offset 8 + 8 + 5 = 21.
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
        return v;
    };
    while (p != end) {
        std::uint64_t key_size = u64();
        // Compared with the bytes left, not added to p, so a huge length cannot overflow the
        // pointer.
        if (static_cast<std::uint64_t>(end - p) < key_size)
            fail("the recorded run is cut short");
        std::string key(reinterpret_cast<const char*>(p), key_size);
        p += key_size;
        Tape t;
        t.writes = u64();
        t.size = u64();
        if (static_cast<std::uint64_t>(end - p) < t.size)
            fail("the recorded run is cut short");
        t.bytes = p;
        p += t.size;
        tapes_[key] = t;
    }
}

TapeFile::~TapeFile() {
    // The tapes point into this mapping, so a Replay using them has to be finished by now.
    munmap(map_, size_);
}

// ---- Replay ----------------------------------------------------------------

Replay::Window::Window(sim::BusDevice* device, bool writable)
    : TranslatedWindow(WINDOW_SIZE >> sim::MMU_PAGE_SHIFT, sim::MMU_PAGE_SHIFT, writable, device) {}

std::uint64_t Replay::Window::frame_address(std::size_t page) {
    // The identity is enough, as Replay ignores the address it is given.
    return std::uint64_t{page} << sim::MMU_PAGE_SHIFT;
}

void Replay::opened(const std::string& key) {
    auto it = tapes_.find(key);
    if (it == tapes_.end())
        fail(("no recording of the board session " + key).c_str());
    now_ = &it->second;
    next_ = now_->bytes;
    end_ = next_ + now_->size;
    writes_ = 0;
    // The last session's windows are replaced here and not in closing(), which runs while they are
    // still mapped.
    read_window_ = std::make_unique<Window>(this, false);
    write_window_ = std::make_unique<Window>(this, true);
}

void Replay::window(unsigned char* base, bool writable) {
    stand_in(base, writable ? write_window_.get() : read_window_.get());
}

void Replay::closing() {
    if (next_ != end_ || writes_ != now_->writes)
        fail("the program did not repeat the recorded run over the replay");
}

} // namespace bench
