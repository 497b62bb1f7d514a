/* The descriptor and process calls the machine part makes: close(2),
 * ioctl(2) (the system declares it here and in <stropts.h>), sleep(3C). */
#ifndef KELVANE_SERVER_UNISTD_H
#define KELVANE_SERVER_UNISTD_H

#include <sys/types.h>

/* Frees a descriptor; 0, or -1 with errno set. */
int close(int fildes);
/* A device's control request with its argument (an int or a pointer); the
 * request's value, or -1 with errno set. */
int ioctl(int fildes, int request, ...);
/* Suspends the calling thread for seconds; the seconds left when a signal
 * ended it early, else 0. */
unsigned int sleep(unsigned int seconds);

#endif
