// The simulated kernel's console: cmn_err's messages kept for tests (the
// console and the system log), shown on standard error with
// KELVANE_CONSOLE=1, and written to a machine folder's console log.
#include "sim/kernel/kernel.h"
#include "sim/kernel/kernel_internal.h"

#include "sim/description/machine_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

Console::Console(const std::string& folder) {
    if (!folder.empty()) {
        std::string path = folder + "/" + FOLDER_CONSOLE_LOG;
        // Rewritten at each boot, so it holds the last run's messages only; a
        // folder that cannot take it (read-only) runs without one.
        log_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    }
}

Console::~Console() {
    if (log_fd >= 0)
        ::close(log_fd);
}

namespace {

Console& messages() {
    return running_kernel().console;
}

// Whether the console is shown on standard error too (KELVANE_CONSOLE=1).
bool console_to_stderr() {
    const char* v = std::getenv("KELVANE_CONSOLE");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

// Adds one message to the machine folder's console log, as a line.
void log_to_folder(const std::string& line) {
    int fd = messages().log_fd;
    if (fd < 0)
        return;
    std::string text = line;
    if (text.empty() || text.back() != '\n')
        text += '\n';
    // A log that cannot be written costs the run nothing.
    [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
}

} // namespace

const std::vector<std::string>& console() {
    return messages().console;
}
const std::vector<std::string>& system_log() {
    return messages().log;
}
void clear_console() {
    messages().console.clear();
    messages().log.clear();
}

} // namespace sim

namespace ddi {

void cmn_err(int level, const char* fmt, ...) {
    sim::record_call("cmn_err");
    bool to_console = true;
    bool to_log = true;
    if (*fmt == '!') {
        to_console = false;
        ++fmt;
    } else if (*fmt == '^') {
        to_log = false;
        ++fmt;
    }
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    const char* prefix = level == CE_NOTE    ? "NOTICE: "
                         : level == CE_WARN  ? "WARNING: "
                         : level == CE_PANIC ? "panic: "
                                             : "";
    std::string line = std::string(prefix) + text;
    if (to_console) {
        sim::messages().console.push_back(line);
        if (sim::console_to_stderr()) {
            std::fputs(line.c_str(), stderr);
            if (level != CE_CONT && (line.empty() || line.back() != '\n'))
                std::fputc('\n', stderr);
        }
    }
    if (to_log)
        sim::messages().log.push_back(line);
    sim::log_to_folder(line);
    if (level == CE_PANIC) {
        std::fprintf(stderr, "kelvane-sim: %s", line.c_str());
        std::abort();
    }
}

} // namespace ddi
