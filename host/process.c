/* The process's own services of platform/host.h over the C library it is
 * built against: output, answers, errno, signals, locale. The project's
 * numbers become the C library's here and nowhere else.
 *
 * C90 against the XPG5 interfaces only, no compiler extension: the same
 * file builds in the simulator's configurations and, from the server kit,
 * on the server's build host against its own headers. */

/* SIGXFSZ is an X/Open signal, sigaction a POSIX interface and vsnprintf an
 * XPG5 one: none is declared in a strictly conforming compilation without
 * asking. 500 (XPG5) is the latest level the server's headers know. */
#define _XOPEN_SOURCE 500

#include "platform/host.h"

#include <errno.h>
#include <libintl.h>
#include <limits.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The C library's stream for a project stream number; null, errno EBADF, for any other. */
static FILE* stream_file(int stream) {
    /* No caller hands the null pointer on: fflush would flush every stream. */
    switch (stream) {
        case KVH_OUT: return stdout;
        case KVH_ERR: return stderr;
        default: errno = EBADF; return NULL;
    }
}

/* vfprintf to a stream; negative, writing nothing, for an unknown stream. */
int kvh_vfprintf(int stream, const char* format, va_list ap) {
    FILE* f = stream_file(stream);
    return f != NULL ? vfprintf(f, format, ap) : -1;
}

/* printf to standard output; the count written, or negative on an error. */
int kvh_printf(const char* format, ...) {
    va_list ap;
    int n;
    va_start(ap, format);
    n = vfprintf(stdout, format, ap);
    va_end(ap);
    return n;
}

/* printf to a stream (KVH_OUT, KVH_ERR); as kvh_printf. */
int kvh_fprintf(int stream, const char* format, ...) {
    va_list ap;
    int n;
    va_start(ap, format);
    n = kvh_vfprintf(stream, format, ap);
    va_end(ap);
    return n;
}

/* The scratch size for the next try of a text that did not fit in size
 * bytes, after one of room bytes (0: none yet): the first power of two from
 * 256 above size, then twice the last; 0 past what an int counts. */
static size_t next_room(size_t room, size_t size) {
    if (room == 0) {
        room = 256;
        while (room <= size && room <= (size_t)INT_MAX / 2)
            room *= 2;
    } else {
        room *= 2;
    }
    return room > size && room <= (size_t)INT_MAX / 2 + 1 ? room : 0;
}

/* vsnprintf into buf of size bytes, cut to size - 1 and a NUL; the length
 * the whole text needs. XPG5's vsnprintf promises less than C99's: it
 * writes no more than size bytes and returns the count it wrote, or a
 * value below 1 for size 0. A count below size - 1 is the whole text's;
 * any other may be a cut one's, so such a text is formatted again into
 * scratch memory, twice as large each time, until it fits with a byte to
 * spare, and copied from there. */
int kvh_snprintf(char* buf, size_t size, const char* format, ...) {
    va_list ap;
    char* scratch = NULL;
    size_t room = 0;
    size_t keep;
    int n;
    if (size >= 2) {
        va_start(ap, format);
        n = vsnprintf(buf, size, format, ap);
        va_end(ap);
        if (n >= 0 && (size_t)n < size - 1)
            return n;
        if (n < 0) {
            buf[0] = '\0';
            return n;
        }
    }
    for (;;) {
        room = next_room(room, size);
        if (room == 0 || (scratch = (char*)malloc(room)) == NULL) {
            errno = ENOMEM;
            n = -1;
            break;
        }
        va_start(ap, format);
        n = vsnprintf(scratch, room, format, ap);
        va_end(ap);
        if (n < 0 || (size_t)n < room - 1)
            break;
        free(scratch);
        scratch = NULL;
    }
    if (size > 0) {
        keep = n <= 0 ? 0 : (size_t)n < size - 1 ? (size_t)n : size - 1;
        if (keep > 0)
            memcpy(buf, scratch, keep);
        buf[keep] = '\0';
    }
    free(scratch);
    return n;
}

/* Writes s to a stream; nonnegative, or EOF on an error or an unknown stream. */
int kvh_fputs(const char* s, int stream) {
    FILE* f = stream_file(stream);
    return f != NULL ? fputs(s, f) : EOF;
}

/* Writes one byte to standard output; the byte, or EOF on an error. */
int kvh_putchar(int c) {
    return putchar(c);
}

/* Flushes a stream; 0, or EOF on an error or an unknown stream. */
int kvh_fflush(int stream) {
    FILE* f = stream_file(stream);
    return f != NULL ? fflush(f) : EOF;
}

/* A stream's error indicator; nonzero for an unknown stream, which no write reaches. */
int kvh_ferror(int stream) {
    FILE* f = stream_file(stream);
    return f != NULL ? ferror(f) : 1;
}

/* One line of standard input into buf, cut to size - 1 bytes and a NUL; its length, or -1 at the end. */
long kvh_read_answer(char* buf, size_t size) {
    unsigned char* out = (unsigned char*)buf;
    size_t stored = 0;
    long length = 0;
    int c;
    /* Byte by byte, not fgets: a NUL in the line would look like its end to
     * the caller, who would take the line's tail for the next answer. */
    while ((c = getc(stdin)) != EOF && c != '\n') {
        if (stored < size - 1)
            out[stored++] = (unsigned char)c;
        if (length < LONG_MAX)
            ++length;
    }
    out[stored] = '\0';
    /* A last line without its newline is an answer all the same. */
    return c == EOF && length == 0 ? -1 : length;
}

/* errno as it stands. */
int kvh_errno(void) {
    return errno;
}

/* Sets errno. */
void kvh_set_errno(int err) {
    errno = err;
}

/* The C library's text for an errno value, or a fixed one where it has
 * none: the server's strerror answers a null pointer for a number it does
 * not know, and its printf does not survive a null %s. */
const char* kvh_strerror(int err) {
    const char* text = strerror(err);
    return text != NULL ? text : "Unknown error";
}

/* Which of the errors the program tells apart an errno value is. */
int kvh_errno_code(int err) {
    if (err == EAGAIN)
        return KVH_EAGAIN;
    if (err == ENXIO)
        return KVH_ENXIO;
    if (err == ENOENT)
        return KVH_ENOENT;
    return KVH_E_OTHER;
}

/* The project's signal numbers and this C library's. */
static const struct {
    int project;
    int host;
} signals[] = {
    {KVH_SIGHUP, SIGHUP},   {KVH_SIGINT, SIGINT},   {KVH_SIGQUIT, SIGQUIT},
    {KVH_SIGTERM, SIGTERM}, {KVH_SIGPIPE, SIGPIPE}, {KVH_SIGXFSZ, SIGXFSZ},
};

/* Ignores a signal as sigignore did (SIG_IGN); 0, or -1 with errno set (EINVAL: not in the table). */
int kvh_ignore_signal(int sig) {
    struct sigaction action;
    size_t i;
    for (i = 0; i < sizeof signals / sizeof signals[0]; ++i)
        if (signals[i].project == sig)
            break;
    if (i == sizeof signals / sizeof signals[0]) {
        errno = EINVAL;
        return -1;
    }
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return sigaction(signals[i].host, &action, NULL) == 0 ? 0 : -1;
}

/* Takes the environment's locale and the text domain, bound to localedir or the build's folder;
 * -1 when the locale was not taken. */
int kvh_init_locale(const char* domain, const char* localedir) {
    int taken = setlocale(LC_ALL, "") != NULL;
#ifdef KELVANE_LOCALEDIR
    /* The catalogue folder this build of the host side was told to bind,
     * when the program names none. */
    if (localedir == NULL)
        localedir = KELVANE_LOCALEDIR;
#endif
    if (domain != NULL) {
        if (localedir != NULL)
            bindtextdomain(domain, localedir);
        textdomain(domain);
    }
    return taken ? 0 : -1;
}
