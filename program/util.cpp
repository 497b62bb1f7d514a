#include "program/util.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
const char* progname = nullptr; // points into setprogname's argument
} // namespace

void setprogname(const char* path) {
    const char* slash = std::strrchr(path, '/');
    progname = slash ? slash + 1 : path;
}

int _error(const char* format, ...) {
    int saved = errno; // before any write can change it
    if (progname)
        std::fprintf(stderr, "%s: ", progname);
    va_list ap;
    va_start(ap, format);
    bool second_form = format == nullptr;
    if (second_form)
        format = va_arg(ap, const char*);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    if (second_form) {
        std::fputs("\n", stderr);
    } else if (saved != 0) {
        std::fputs(": ", stderr);
        errno = saved;
        std::perror("");
    }
    return 1;
}
