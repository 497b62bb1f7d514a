/* The system's primitive types that the other headers use. size_t is the
 * compiler's own (<stddef.h>), the fixed-width types C99's (<stdint.h>). */
#ifndef KELVANE_SERVER_SYS_TYPES_H
#define KELVANE_SERVER_SYS_TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef unsigned char uchar_t;
typedef unsigned int uint_t;
typedef char* caddr_t;

/* A file offset: a long, 32 bits in a 32-bit program and 64 in a 64-bit one. */
typedef long off_t;

#endif
