/* The exact-width integer types (int8_t ... uint64_t, intptr_t, uintptr_t).
 * The system has no <stdint.h>: this is where its C library keeps them. */
#ifndef KELVANE_SERVER_INTTYPES_H
#define KELVANE_SERVER_INTTYPES_H

#include <sys/feature_tests.h>
#include <sys/int_types.h>

#endif
