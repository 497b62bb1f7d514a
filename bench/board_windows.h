// What the bench puts behind the PROM windows the program maps: a recorder
// of every bus cycle of a board's session (one OpenProm to its CloseProm),
// and a replay of recorded sessions, the device that costs nothing. Both are
// told of the windows by the simulator's board-window seam
// (sim/kernel/board_window_watch.h); the program runs unchanged in front of them.
// Used by the bench itself (the update walk in its own process) and by the
// bench's build of the program (the whole process, bench/program_start.cpp).
#pragma once

#include "hardware/am29f040.h"
#include "sim/board/bus.h"
#include "sim/kernel/board_window_watch.h"
#include "sim/kernel/mmu.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Ends the bench (or the bench's program run) with "kelvane-bench: what" on
// standard error and status 2: the figures would be of a different run.
[[noreturn]] void fail(const char* what);

// The name of the n-th session (0: the first) of a board of type type; the
// sessions of boards of one type in the same place of the run are alike.
std::string session_key(const std::string& type, int n);

// What stands behind the windows of each board the program maps, told by
// the simulator when OpenProm has mapped a window and before CloseProm
// unmaps it. This one leaves the kernel's mappings alone; it counts the
// sessions. Told of one board's two windows at a time, as OpenProm maps them.
class Fixture : public sim::BoardWindowWatcher {
public:
    int sessions = 0; // boards mapped, both windows, since the last start()

    // A fresh machine: sessions and each board's session count from 0.
    void start();
    void mapped(const sim::Node& prom, unsigned char* base, std::size_t len, bool writable) final;
    void unmapping(unsigned char*) final;

protected:
    // A session of a board is beginning (its key, session_key()); its
    // windows follow.
    virtual void opened(const std::string&) {}
    // The board's window at base is mapped, writable or read-only.
    virtual void window(unsigned char*, bool) {}
    // The session is over; its windows end next.
    virtual void closing() {}

private:
    int windows_ = 0;                             // of the board mapped now
    std::map<const sim::Node*, int> per_board_{}; // sessions of each board so far
};

// The steps of one board's update, as a logic analyser on the bus tells
// them apart: the command that opens each, and reads after a reset.
enum Step { ST_IDENTIFY, ST_ERASE, ST_BLANK_CHECK, ST_PROGRAM, ST_VERIFY, ST_COUNT };
inline constexpr const char* STEP_NAMES[ST_COUNT] = {"identify", "erase", "verify erase", "program", "verify program"};

// One board session as the bus saw it.
struct Recording {
    std::vector<std::uint8_t> tape; // every byte read, in order
    std::uint64_t reads = 0, writes = 0;
    // Per polling loop, its reads: the erase's per sector, and the
    // program's as runs of (bytes, reads per byte).
    std::vector<std::uint32_t> erase_polls;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> program_polls;
    // Virtual-clock times (ns): when each step began, and the end.
    std::uint64_t step_begin[ST_COUNT] = {};
    std::uint64_t end = 0;
    std::uint64_t step_writes[ST_COUNT] = {};
    // When each step first touched each sector.
    std::uint64_t sector_begin[ST_COUNT][am29f040::SECTOR_COUNT] = {};
    bool sector_seen[ST_COUNT][am29f040::SECTOR_COUNT] = {};
};

// Stands in front of both windows of a board, forwarding every cycle to the
// kernel's mappings and recording it: one recording per session key (the
// first board of each type; the others pass through unrecorded).
class Recorder final : public Fixture {
public:
    std::map<std::string, Recording> recordings;

private:
    void opened(const std::string& key) override;
    void window(unsigned char* base, bool writable) override;
    void closing() override;

    class Tap final : public sim::WindowTarget {
    public:
        explicit Tap(Recorder& r) : recorder_(r) {}
        std::uint8_t read(std::size_t offset) override;
        void write(std::size_t offset, std::uint8_t value) override;
        sim::WindowTarget* mapping = nullptr;

    private:
        Recorder& recorder_;
    };

    void enter(Step s, std::uint64_t at);
    void touch(std::uint32_t offset, std::uint64_t at);
    void saw_read(std::uint32_t offset, std::uint8_t value, std::uint64_t at);
    void saw_write(std::uint32_t offset, std::uint8_t value, std::uint64_t at);
    void end_poll();

    Tap read_{*this}, write_{*this};
    Recording* current_ = nullptr;
    Step step_ = ST_COUNT;
    Step poll_kind_ = ST_COUNT;
    int last_write_ = -1; // last command byte written, -1 after a data cycle
    int prev_write_ = -1; // last byte written, data cycles included
    std::uint32_t last_write_offset_ = 0;
    std::uint32_t offset_ = ~0u;
    std::uint32_t polls_ = 0;
    std::uint64_t unlock_at_ = 0;
};

// A recorded session as the replay needs it: the bytes read, in order, and
// how many writes it took.
struct Tape {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    std::uint64_t writes = 0;
};

// The tapes of a set of recordings, pointing into them.
std::map<std::string, Tape> tapes_of(const std::map<std::string, Recording>& recordings);

// Writes the tapes of recordings to path; false when it cannot.
bool write_tapes(const std::string& path, const std::map<std::string, Recording>& recordings);

// A file of tapes, mapped and read in before the run, as write_tapes made it.
class TapeFile {
public:
    // Ends the run (fail()) when path is not such a file.
    explicit TapeFile(const std::string& path);
    ~TapeFile();
    TapeFile(const TapeFile&) = delete;
    TapeFile& operator=(const TapeFile&) = delete;
    const std::map<std::string, Tape>& tapes() const { return tapes_; }

private:
    void* map_ = nullptr;
    std::size_t size_ = 0;
    std::map<std::string, Tape> tapes_;
};

// The device that costs nothing: answers every read with the next byte of
// the session's tape and takes every write. The program sees exactly the
// bytes the chip gave it, so it makes the same accesses, but nothing stands
// behind them. It sits where a chip sits, behind the MMU's page
// translation, so that both runs take the accessors' same one-step path. A
// session that does not use its tape up exactly, with as many writes, ends
// the run.
class Replay final : public Fixture, public sim::BusDevice {
public:
    explicit Replay(const std::map<std::string, Tape>& tapes) : tapes_(tapes) {}
    std::uint8_t read(std::uint64_t) override { return next_ != end_ ? *next_++ : 0xFF; }
    void write(std::uint64_t, std::uint8_t) override { ++writes_; }

private:
    void opened(const std::string& key) override;
    void window(unsigned char* base, bool writable) override;
    void closing() override;

    // A window onto the replay, page n at the replay's offset n pages.
    class Window final : public sim::TranslatedWindow {
    public:
        Window(sim::BusDevice* device, bool writable);

    private:
        std::uint64_t frame_address(std::size_t page) override;
    };

    const std::map<std::string, Tape>& tapes_;
    const Tape* now_ = nullptr;
    const std::uint8_t* next_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::uint64_t writes_ = 0;
    std::unique_ptr<Window> read_window_, write_window_;
};

} // namespace bench
