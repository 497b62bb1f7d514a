#include "platform/host.h"
#include "platform/libc.h"

#include "program/util.h"
#include <stdarg.h>

namespace {
// Points into the string given to setprogname; null until then.
const char* progname = nullptr;
} // namespace

void setprogname(const char* path) {
    const char* slash = strrchr(path, '/');
    progname = slash != nullptr ? slash + 1 : path;
}

void board_held(const char* path) {
    kvh_fprintf(KVH_ERR,
                gettext("  (another process holds %s open: another update, or a program that maps the PROM; "
                        "run the update again when it has ended)\n"),
                path);
}

namespace kelvane {

int _error(const char* format, ...) {
    // Saved before the first write: a write may change errno, and the number
    // reported must be the one the caller's failed call left.
    int saved = kvh_errno();
    // The dialogue before it was written first: with both streams in one
    // file, a fully buffered stdout would otherwise land after the diagnostic.
    kvh_fflush(KVH_OUT);
    if (progname != nullptr)
        kvh_fprintf(KVH_ERR, "%s: ", progname);
    va_list ap;
    va_start(ap, format);
    bool second_form = false;
    if (format == nullptr) {
        format = va_arg(ap, const char*);
        second_form = true;
    }
    kvh_vfprintf(KVH_ERR, format, ap);
    va_end(ap);
    if (second_form) {
        kvh_fputs("\n", KVH_ERR);
    } else if (saved != 0) {
        kvh_fputs(": ", KVH_ERR);
        kvh_fprintf(KVH_ERR, "%s\n", kvh_strerror(saved));
    }
    return 1;
}

} // namespace kelvane
