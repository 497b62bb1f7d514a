// Files of descriptions and machine folders: read within a bound, written
// whole or not at all, and the one message that refuses a file.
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

// Refuses a file that cannot be used: a DescriptionError "<path>: <what>".
[[noreturn]] void fail_file(const std::string& path, const std::string& what);

} // namespace sim
