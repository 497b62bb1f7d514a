/* Memory mapping and page locking: mmap(2), munmap(2), mlockall(3C). */
#ifndef KELVANE_SERVER_SYS_MMAN_H
#define KELVANE_SERVER_SYS_MMAN_H

#include <sys/feature_tests.h>
#include <sys/types.h>

/* Protections of a mapping, combined with |. */
#define PROT_NONE 0x0
#define PROT_READ 0x1
#define PROT_WRITE 0x2
#define PROT_EXEC 0x4

/* Sharing of a mapping, and its placement. */
#define MAP_SHARED 1
#define MAP_PRIVATE 2
#define MAP_FIXED 0x10

/* What mmap returns when it fails. */
#define MAP_FAILED ((void*)-1)

/* What mlockall locks, combined with |. */
#define MCL_CURRENT 0x1 /* the pages mapped now */
#define MCL_FUTURE 0x2  /* those mapped from now on */

/* Maps len bytes of fildes from off with the protections prot; the address
 * of the mapping, or MAP_FAILED with errno set. */
void* mmap(void* addr, size_t len, int prot, int flags, int fildes, off_t off);
/* Removes the mappings of the pages in [addr, addr + len); 0, or -1 with errno set. */
int munmap(void* addr, size_t len);
/* Locks the process's pages in memory as flags says; 0, or -1 with errno set. */
int mlockall(int flags);
/* Unlocks every page of the process; 0, or -1 with errno set. */
int munlockall(void);

#endif
