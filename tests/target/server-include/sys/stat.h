/* A file's status and making folders (stat(2), mkdir(2)). */
#ifndef KELVANE_SERVER_SYS_STAT_H
#define KELVANE_SERVER_SYS_STAT_H

#include <sys/feature_tests.h>
#include <sys/types.h>

/* A file's status; the members the host side reads. */
struct stat {
    mode_t st_mode; /* the file's type and permission bits */
};

/* The file type in a mode, and the one of a folder. */
#define S_IFMT 0xF000
#define S_IFDIR 0x4000
#define S_ISDIR(mode) (((mode)&S_IFMT) == S_IFDIR)

/* Makes the folder path with mode less the umask; 0, or -1 with errno set. */
int mkdir(const char* path, mode_t mode);
/* The status of the file path names into *buf; 0, or -1 with errno set. */
int stat(const char* path, struct stat* buf);

#endif
