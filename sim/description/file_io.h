// Files of descriptions and machine folders: read within a bound, written
// whole or not at all, a board's lock, and the one message that refuses a
// file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Reads the regular file at path into out: exactly size bytes when exact,
// else at most size. Checked before a byte is read, so a device or a huge
// file is refused, not read whole. Returns why it cannot be used, or "".
std::string read_regular_file(const std::string& path, std::uint64_t size, bool exact, std::vector<std::uint8_t>& out);

// Writes the n bytes at data to path whole or not at all: to path.new, then
// renamed into place, so that a run killed meanwhile leaves no half-written
// file for the next run to trust. A failure is a DescriptionError.
void write_file_whole(const std::string& path, const void* data, std::size_t n);

// Takes the lock file of board device name in a machine folder, so that a
// second process on the same machine finds the board held: the lock's
// descriptor; -2 without a folder (nothing to share); -1 when it is held.
int take_board_lock(const std::string& folder, const std::string& name);

// Refuses a file that cannot be used: a DescriptionError "<path>: <what>".
[[noreturn]] void fail_file(const std::string& path, const std::string& what);

} // namespace sim
