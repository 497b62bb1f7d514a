/* The system's primitive types that the other headers use. size_t is the
 * compiler's own (<stddef.h>), the exact-width types <sys/int_types.h>. */
#ifndef KELVANE_SERVER_SYS_TYPES_H
#define KELVANE_SERVER_SYS_TYPES_H

#include <stddef.h>
#include <sys/feature_tests.h>
#include <sys/int_types.h>

typedef unsigned char uchar_t;
typedef unsigned int uint_t;
typedef char* caddr_t;

/* A file offset: a long, 32 bits in a 32-bit program and 64 in a 64-bit one. */
typedef long off_t;
/* A byte count or -1 (read, write): as wide as size_t. */
#if defined(_LP64) || defined(__LP64__)
typedef long ssize_t;
#else
typedef int ssize_t;
#endif
/* A file's mode bits. */
typedef unsigned long mode_t;
/* Seconds since 1970-01-01 00:00:00 UTC. */
typedef long time_t;

#endif
