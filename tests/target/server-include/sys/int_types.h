/* The exact-width integer types, which <inttypes.h> and <sys/types.h> give.
 * A 64-bit program's long is 64 bits; a 32-bit program's 64-bit types are
 * long long, which the system's compiler takes in its default mode. */
#ifndef KELVANE_SERVER_SYS_INT_TYPES_H
#define KELVANE_SERVER_SYS_INT_TYPES_H

typedef signed char int8_t;
typedef short int16_t;
typedef int int32_t;
typedef unsigned char uint8_t;
typedef unsigned short uint16_t;
typedef unsigned int uint32_t;
#if defined(_LP64) || defined(__LP64__)
typedef long int64_t;
typedef unsigned long uint64_t;
typedef long intptr_t;
typedef unsigned long uintptr_t;
#else
typedef long long int64_t;
typedef unsigned long long uint64_t;
typedef int intptr_t;
typedef unsigned int uintptr_t;
#endif

#endif
