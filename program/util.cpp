#include "program/util.h"

#include <libintl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
// Points into the string given to setprogname; null until then.
const char* progname = nullptr;
} // namespace

void setprogname(const char* path) {
    const char* slash = std::strrchr(path, '/');
    progname = slash != nullptr ? slash + 1 : path;
}

void board_held(const char* path) {
    std::fprintf(stderr,
                 gettext("  (another process holds %s open: another update, or a program that maps the PROM; "
                         "run the update again when it has ended)\n"),
                 path);
}

namespace kelvane {

int _error(const char* format, ...) {
    // Saved before the first write: a write may change errno, and the number
    // reported must be the one the caller's failed call left.
    int saved = errno;
    // The dialogue before it was written first: with both streams in one
    // file, a fully buffered stdout would otherwise land after the diagnostic.
    std::fflush(stdout);
    if (progname != nullptr)
        std::fprintf(stderr, "%s: ", progname);
    std::va_list ap;
    va_start(ap, format);
    bool second_form = false;
    if (format == nullptr) {
        format = va_arg(ap, const char*);
        second_form = true;
    }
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

} // namespace kelvane
