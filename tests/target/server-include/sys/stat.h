/* A file's status and making folders (stat(2), mkdir(2)). */
#ifndef KELVANE_SERVER_SYS_STAT_H
#define KELVANE_SERVER_SYS_STAT_H

#include <sys/feature_tests.h>
#include <sys/types.h>

/* A file's status; the members the host side reads. */
struct stat {
    mode_t st_mode; /* the file's type and permission bits */
    off_t st_size;  /* a regular file's length in bytes */
};

/* The file type in a mode, and each type the host side tells apart. */
#define S_IFMT 0xF000
#define S_IFIFO 0x1000
#define S_IFCHR 0x2000
#define S_IFDIR 0x4000
#define S_IFBLK 0x6000
#define S_IFREG 0x8000
#define S_ISFIFO(mode) (((mode)&S_IFMT) == S_IFIFO)
#define S_ISCHR(mode) (((mode)&S_IFMT) == S_IFCHR)
#define S_ISDIR(mode) (((mode)&S_IFMT) == S_IFDIR)
#define S_ISBLK(mode) (((mode)&S_IFMT) == S_IFBLK)
#define S_ISREG(mode) (((mode)&S_IFMT) == S_IFREG)

/* Makes the folder path with mode less the umask; 0, or -1 with errno set. */
int mkdir(const char* path, mode_t mode);
/* The status of the file path names into *buf; 0, or -1 with errno set. */
int stat(const char* path, struct stat* buf);
/* The same of the open descriptor fd. */
int fstat(int fd, struct stat* buf);

#endif
