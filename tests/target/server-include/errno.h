/* The error number of the last failed call (Intro(2)): an lvalue of type
 * int, one per thread; and the numbers the host side names. */
#ifndef KELVANE_SERVER_ERRNO_H
#define KELVANE_SERVER_ERRNO_H

#include <sys/feature_tests.h>

extern int* ___errno(void);
#define errno (*(___errno()))

#define ENOENT 2  /* no such file, statistic or named value */
#define EINTR 4   /* a signal interrupted the call */
#define EIO 5     /* an input or output error */
#define ENXIO 6   /* no such device */
#define EBADF 9   /* not an open descriptor or stream */
#define EAGAIN 11 /* try again: held or busy */
#define ENOMEM 12 /* not enough memory */
#define EEXIST 17 /* the file is there already */
#define EINVAL 22 /* an argument out of its range */

#endif
