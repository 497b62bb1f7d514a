/* Opening files (open(2)): the access modes, the flags and the call. */
#ifndef KELVANE_SERVER_FCNTL_H
#define KELVANE_SERVER_FCNTL_H

#include <sys/feature_tests.h>
#include <sys/types.h>

#define O_RDONLY 0
#define O_WRONLY 1
#define O_RDWR 2
#define O_CREAT 0x100 /* make the file when it is not there */
#define O_EXCL 0x400  /* with O_CREAT: fail (EEXIST) when it is */

/* Opens path with the access mode of oflag (and its other flags; a third
 * argument, the mode, with O_CREAT); the lowest free descriptor, or -1 with
 * errno set. */
int open(const char* path, int oflag, ...);

#endif
