#include "program/util.h"

#include "platform/host.h"
#include "platform/libc.h"

#include <stdarg.h>

namespace {
// The length of a system-string buffer, its NUL included.
constexpr long SYS_STRING_SIZE = 257;

// Points into the string given to setprogname; null until then.
const char* progname = nullptr;
} // namespace

bool on_served_platform() {
    char hw_class[SYS_STRING_SIZE];
    char platform_name[SYS_STRING_SIZE];
    memset(hw_class, 0, sizeof hw_class);
    memset(platform_name, 0, sizeof platform_name);
    kvh_sysinfo(KVH_SI_MACHINE, hw_class, SYS_STRING_SIZE);
    kvh_sysinfo(KVH_SI_PLATFORM, platform_name, SYS_STRING_SIZE);
    return strcmp(hw_class, SERVED_HW_CLASS) == 0 && strcmp(platform_name, SERVED_PLATFORM) == 0;
}

void ignore_stop_signals() {
    // A terminal must not be able to stop an erase or a programming pass.
    kvh_ignore_signal(KVH_SIGHUP);
    kvh_ignore_signal(KVH_SIGINT);
    kvh_ignore_signal(KVH_SIGQUIT);
    kvh_ignore_signal(KVH_SIGTERM);
    // Nor can the output: a reader of standard output that goes away (a tee
    // left by Ctrl-C) or a file at its size limit makes a write fail instead
    // of ending the process half-way through a board.
    kvh_ignore_signal(KVH_SIGPIPE);
    kvh_ignore_signal(KVH_SIGXFSZ);
}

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

// A line longer than the buffer is read to its end and dropped, so that its
// tail cannot answer the next prompt; a NUL inside a line is one of its
// bytes, so it cannot make the next line part of this answer. An answer to a
// question the operator has not seen is not taken.
Answer ask(const char* prompt) {
    char answer[64];
    kvh_printf("%s", prompt);
    if (kvh_fflush(KVH_OUT) != 0 || kvh_ferror(KVH_OUT)) {
        kvh_fprintf(KVH_ERR, gettext("The question could not be shown on standard output, so no answer is "
                                     "taken; nothing has been written.\n"));
        return UNSEEN;
    }
    if (kvh_read_answer(answer, sizeof answer) < 0)
        return NO;
    return answer[0] == 'y' || answer[0] == 'Y' ? YES : NO;
}

int declined(Answer a) {
    return a == YES ? -1 : a == NO ? 25 : 1;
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
