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

/* What a file that is not a regular one is, as kvh_read_file says it; 0
 * for a regular file. */
static long file_kind(mode_t mode) {
    if (S_ISREG(mode))
        return 0;
    if (S_ISDIR(mode))
        return KVH_FILE_FOLDER;
    if (S_ISFIFO(mode))
        return KVH_FILE_FIFO;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return KVH_FILE_DEVICE;
    return KVH_FILE_OTHER;
}

/* Only a regular file is opened and read, and at most size + 1 bytes of
 * it: a FIFO nobody writes or a device such as /dev/zero would hold the
 * caller, whose signals are ignored by then, forever. The kind is judged
 * before the open, so that no device is opened (a tape's open and close
 * move it), and again on the descriptor, with O_NONBLOCK on the open, in
 * case a FIFO took the path's place meanwhile: its open cannot wait for a
 * writer. */
long kvh_read_file(const char* path, void* buf, size_t size) {
    unsigned char* out = (unsigned char*)buf;
    unsigned char extra;
    struct stat st;
    size_t stored = 0;
    long kind;
    int flags;
    int err;
    int fd;
    if (stat(path, &st) != 0)
        return -1;
    kind = file_kind(st.st_mode);
    if (kind != 0)
        return kind;
    fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    if (fstat(fd, &st) != 0)
        goto failed;
    kind = file_kind(st.st_mode);
    if (kind != 0) {
        close(fd);
        return kind;
    }
    /* A regular file's reads wait only on a lock, as they should. */
    flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
        goto failed;
    while (stored <= size) {
        ssize_t n;
        if (stored < size)
            n = read(fd, out + stored, chunk(size - stored));
        else
            n = read(fd, &extra, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            goto failed;
        if (n == 0)
            break;
        stored += (size_t)n;
    }
    close(fd);
    /* Longer than size: its length as the file system gives it, which is
     * more than size unless the file shrank meanwhile. */
    if (stored > size && st.st_size > 0 && (unsigned long)st.st_size > stored)
        return (unsigned long)st.st_size > (unsigned long)LONG_MAX ? LONG_MAX : (long)st.st_size;
    return stored > (size_t)LONG_MAX ? LONG_MAX : (long)stored;
failed:
    err = errno;
    close(fd);
    errno = err;
    return -1;
}

/* strftime of gmtime_r's fields: the C library's own calendar. */
int kvh_utc_time(char* buf, size_t size) {
    struct tm fields;
    time_t now = time(NULL);
    if (now == (time_t)-1 || gmtime_r(&now, &fields) == NULL)
        return -1;
    return strftime(buf, size, "%Y-%m-%dT%H:%M:%SZ", &fields) == 0 ? -1 : 0;
}
