/* The descriptor, file and process calls the host side makes: read(2),
 * write(2), close(2), fsync(3C), unlink(2), ioctl(2) (the system declares it
 * here and in <stropts.h>), sleep(3C). */
#ifndef KELVANE_SERVER_UNISTD_H
#define KELVANE_SERVER_UNISTD_H

#include <sys/feature_tests.h>
#include <sys/types.h>

/* Reads at most nbyte bytes into buf; the count read, 0 at the end, or -1
 * with errno set. */
ssize_t read(int fildes, void* buf, size_t nbyte);
/* Writes at most nbyte bytes from buf; the count written, or -1 with errno set. */
ssize_t write(int fildes, const void* buf, size_t nbyte);
/* Frees a descriptor; 0, or -1 with errno set. */
int close(int fildes);
/* Removes a name of a file; 0, or -1 with errno set. */
int unlink(const char* path);
#ifdef _SERVER_XPG4_2
/* Returns once the file's data and attributes are on stable storage; 0, or
 * -1 with errno set. */
int fsync(int fildes);
#endif
/* A device's control request with its argument (an int or a pointer); the
 * request's value, or -1 with errno set. */
int ioctl(int fildes, int request, ...);
/* Suspends the calling thread for seconds; the seconds left when a signal
 * ended it early, else 0. */
unsigned int sleep(unsigned int seconds);

#endif
