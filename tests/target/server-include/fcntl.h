/* Opening files (open(2)): the access modes, the flags and the call. */
#ifndef KELVANE_SERVER_FCNTL_H
#define KELVANE_SERVER_FCNTL_H

#include <sys/feature_tests.h>
#include <sys/types.h>

#define O_RDONLY 0
#define O_WRONLY 1
#define O_RDWR 2
#define O_NONBLOCK 0x80 /* no waiting: a FIFO's open for reading returns at once */
#define O_CREAT 0x100   /* make the file when it is not there */
#define O_EXCL 0x400    /* with O_CREAT: fail (EEXIST) when it is */

/* The commands of fcntl(2) the host side gives: a descriptor's status flags. */
#define F_GETFL 3
#define F_SETFL 4

/* Opens path with the access mode of oflag (and its other flags; a third
 * argument, the mode, with O_CREAT); the lowest free descriptor, or -1 with
 * errno set. */
int open(const char* path, int oflag, ...);
/* Runs the command cmd on the descriptor fd (its argument, if any, the
 * third); F_GETFL: the flags, F_SETFL: 0; -1 with errno set. */
int fcntl(int fd, int cmd, ...);

#endif
