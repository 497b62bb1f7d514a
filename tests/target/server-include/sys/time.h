/* The high-resolution clock (gethrtime(3C)). */
#ifndef KELVANE_SERVER_SYS_TIME_H
#define KELVANE_SERVER_SYS_TIME_H

#include <sys/feature_tests.h>
#include <sys/types.h>

/* Nanoseconds, signed 64 bits. */
typedef long long hrtime_t;

#ifdef _SERVER_ALL
/* Nanoseconds since an arbitrary time in the past; not set by the date,
 * never going backwards. */
hrtime_t gethrtime(void);
#endif

#endif
