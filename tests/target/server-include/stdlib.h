/* Memory allocation (malloc(3C)). */
#ifndef KELVANE_SERVER_STDLIB_H
#define KELVANE_SERVER_STDLIB_H

#include <stddef.h>
#include <sys/feature_tests.h>

/* size bytes of new memory, or a null pointer (errno ENOMEM). */
void* malloc(size_t size);
/* Gives back memory malloc gave; a null pointer does nothing. */
void free(void* ptr);

#endif
