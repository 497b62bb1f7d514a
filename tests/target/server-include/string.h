/* The string and memory routines the host side calls (string(3C),
 * memory(3C)). */
#ifndef KELVANE_SERVER_STRING_H
#define KELVANE_SERVER_STRING_H

#include <stddef.h>
#include <sys/feature_tests.h>

/* The text of an error number; a null pointer for a number the library
 * does not know. */
char* strerror(int errnum);
/* Sets the n bytes at s to c; s. */
void* memset(void* s, int c, size_t n);
/* Copies n bytes from s2 to s1, which do not overlap; s1. */
void* memcpy(void* s1, const void* s2, size_t n);

#endif
