/* The C99 fixed-width integer types that platform/host.h and the kernel
 * statistics use. The server's C library of 2001 keeps them in <inttypes.h>;
 * a C99 compiler brings <stdint.h> itself. */
#ifndef KELVANE_SERVER_STDINT_H
#define KELVANE_SERVER_STDINT_H

typedef signed char int8_t;
typedef short int16_t;
typedef int int32_t;
typedef long long int64_t;
typedef unsigned char uint8_t;
typedef unsigned short uint16_t;
typedef unsigned int uint32_t;
typedef unsigned long long uint64_t;

#endif
