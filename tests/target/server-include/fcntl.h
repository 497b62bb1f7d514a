/* Opening files (open(2)): the access modes and the call. */
#ifndef KELVANE_SERVER_FCNTL_H
#define KELVANE_SERVER_FCNTL_H

#include <sys/types.h>

#define O_RDONLY 0
#define O_WRONLY 1
#define O_RDWR 2

/* Opens path with the access mode of oflag (and its other flags; a third
 * argument, the mode, with O_CREAT); the lowest free descriptor, or -1 with
 * errno set. */
int open(const char* path, int oflag, ...);

#endif
