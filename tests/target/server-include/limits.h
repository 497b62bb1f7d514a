/* The limits of the integer types the host side counts in (limits(4)). */
#ifndef KELVANE_SERVER_LIMITS_H
#define KELVANE_SERVER_LIMITS_H

#include <sys/feature_tests.h>

#define INT_MAX 2147483647
#if defined(_LP64) || defined(__LP64__)
#define LONG_MAX 9223372036854775807L
#else
#define LONG_MAX 2147483647L
#endif
#ifdef _SERVER_POSIX
/* The largest ssize_t: what one read or write may be asked for. */
#define SSIZE_MAX LONG_MAX
#endif

#endif
