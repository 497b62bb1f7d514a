/* The process's files and the time of day of platform/host.h, over the C
 * library it is built against: kelvane-prom's saved copies of the boards'
 * PROMs, their manifest, and the files it reads back to verify and restore.
 *
 * C90 against the XPG5 interfaces only, no compiler extension: the same
 * file builds in the simulator's configurations and, from the server kit,
 * on the server's build host against its own headers. */

/* fsync and gmtime_r are X/Open and POSIX interfaces, not declared in a
 * strictly conforming compilation without asking; 500 (XPG5) as in
 * process.c: the latest level the server's headers know. */
#define _XOPEN_SOURCE 500

#include "platform/host.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

/* The most one read or write call is asked for: a count above SSIZE_MAX
 * has no meaning to either. */
static size_t chunk(size_t n) {
    return n > (size_t)SSIZE_MAX ? (size_t)SSIZE_MAX : n;
}

/* mkdir, telling a folder that is there already from a file of its name. */
int kvh_make_folder(const char* path) {
    struct stat st;
    if (mkdir(path, 0755) == 0)
        return 0;
    if (errno != EEXIST)
        return -1;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return 1;
    errno = EEXIST;
    return -1;
}

/* O_EXCL, so that a saved copy is never written over: the copy kept before an
 * update is the one that must survive a second save into the same folder. */
int kvh_write_new_file(const char* path, const void* data, size_t size) {
    const unsigned char* p = (const unsigned char*)data;
    size_t left = size;
    int err;
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return -1;
    while (left > 0) {
        ssize_t n = write(fd, p, chunk(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO; /* a regular file that takes nothing of a nonzero count */
            goto failed;
        }
        p += n;
        left -= (size_t)n;
    }
    /* The copy must be on the disk before the PROM it was taken from is erased. */
    if (fsync(fd) != 0)
        goto failed;
    if (close(fd) != 0) {
        fd = -1;
        goto failed;
    }
    return 0;
failed:
    err = errno;
    if (fd >= 0)
        close(fd);
    unlink(path);
    errno = err;
    return -1;
}

/* Read to the end, past size, so that the caller can tell a file of the
 * wrong length from one of the right length. */
long kvh_read_file(const char* path, void* buf, size_t size) {
    unsigned char scratch[4096];
    unsigned char* out = (unsigned char*)buf;
    size_t stored = 0;
    long length = 0;
    int err;
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    for (;;) {
        ssize_t n;
        if (stored < size)
            n = read(fd, out + stored, chunk(size - stored));
        else
            n = read(fd, scratch, sizeof scratch);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            close(fd);
            errno = err;
            return -1;
        }
        if (n == 0)
            break;
        if (stored < size)
            stored += (size_t)n;
        length = length > LONG_MAX - n ? LONG_MAX : length + n;
    }
    close(fd);
    return length;
}

/* strftime of gmtime_r's fields: the C library's own calendar. */
int kvh_utc_time(char* buf, size_t size) {
    struct tm fields;
    time_t now = time(NULL);
    if (now == (time_t)-1 || gmtime_r(&now, &fields) == NULL)
        return -1;
    return strftime(buf, size, "%Y-%m-%dT%H:%M:%SZ", &fields) == 0 ? -1 : 0;
}
