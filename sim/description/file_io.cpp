// Files of descriptions and machine folders, read and written.
#include "sim/description/file_io.h"

#include "sim/description/description_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {

std::string read_regular_file(const std::string& path, std::uint64_t size, bool exact, std::vector<std::uint8_t>& out) {
    // Non-blocking, so that a FIFO named by mistake does not hang the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    struct stat st;
    std::string why;
    if (::fstat(fd, &st) != 0)
        why = std::string("cannot read: ") + std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    else if (exact && static_cast<std::uint64_t>(st.st_size) != size)
        why = "holds " + std::to_string(st.st_size) + " bytes, not " + std::to_string(size);
    else if (static_cast<std::uint64_t>(st.st_size) > size)
        why = "holds " + std::to_string(st.st_size) + " bytes, more than " + std::to_string(size);
    if (why.empty()) {
        out.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < out.size()) {
            ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                why = n < 0 ? std::string("cannot read: ") + std::strerror(errno) : "changed size while read";
                break;
            }
            got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return why;
}

void write_file_whole(const std::string& path, const void* data, std::size_t n) {
    std::string tmp = path + ".new";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        fail_file(tmp, std::string("cannot create: ") + std::strerror(errno));
    bool ok = std::fwrite(data, 1, n, f) == n;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0)
        fail_file(path, std::string("cannot write: ") + std::strerror(errno));
}

void fail_file(const std::string& path, const std::string& what) {
    throw DescriptionError(path + ": " + what);
}

} // namespace sim
