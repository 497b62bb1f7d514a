/* The error number of the last failed call (Intro(2)): an lvalue of type
 * int, one per thread; and the numbers target/machine.c sets itself. */
#ifndef KELVANE_SERVER_ERRNO_H
#define KELVANE_SERVER_ERRNO_H

extern int* ___errno(void);
#define errno (*(___errno()))

#define ENOENT 2  /* no such file, statistic or named value */
#define ENOMEM 12 /* not enough memory */
#define EINVAL 22 /* an argument out of its range */

#endif
