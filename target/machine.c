/* The server's machine part of the program's host interface (platform/host.h):
 * device files, mappings, page locking, the system strings, sleep, the
 * high-resolution clock, the kernel statistics and the flash accessors.
 * Each is the system's own call, with the project's numbers turned into the
 * system's flags by the system's headers. C90 without compiler extensions
 * (the system's compiler of its era knows no C99), written against the
 * interfaces as the system's manual pages give them:
 * open(2), close(2), ioctl(2), mmap(2), munmap(2), mlockall(3C), sleep(3C),
 * sysinfo(2), gethrtime(3C), kstat(3KSTAT). The kit's Makefile compiles it
 * on the server's build host and links libkstat. */

/* The system's own interfaces (sysinfo, gethrtime, libkstat) beside the
 * standard ones in every compilation mode (standards(5)): a strictly
 * conforming one alone would show only what ISO C names. */
#define __EXTENSIONS__

#include "platform/host.h"

/* First: the system's older headers use its types without including it. */
#include <sys/types.h>

#include <errno.h>
#include <fcntl.h>
#include <kstat.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/systeminfo.h>
#include <sys/time.h>
#include <unistd.h>

/* A handle on the kernel statistics: the library's own. */
struct kvh_kstat {
    kstat_ctl_t* ctl;
};

/* The system's access mode for the project's, or -1 for a number it has none for. */
static int system_open_mode(int mode) {
    switch (mode) {
        case KVH_O_RDONLY: return O_RDONLY;
        case KVH_O_WRONLY: return O_WRONLY;
        case KVH_O_RDWR: return O_RDWR;
    }
    return -1;
}

/* The system's protections for the project's, or -1 when a bit is not one of them. */
static int system_prot(int prot) {
    int out = 0;
    if ((prot & ~(KVH_PROT_READ | KVH_PROT_WRITE)) != 0)
        return -1;
    if ((prot & KVH_PROT_READ) != 0)
        out |= PROT_READ;
    if ((prot & KVH_PROT_WRITE) != 0)
        out |= PROT_WRITE;
    return out;
}

/* The system's page-locking flags for the project's, or -1 when a bit is not one of them. */
static int system_mcl(int flags) {
    int out = 0;
    if ((flags & ~(KVH_MCL_CURRENT | KVH_MCL_FUTURE)) != 0)
        return -1;
    if ((flags & KVH_MCL_CURRENT) != 0)
        out |= MCL_CURRENT;
    if ((flags & KVH_MCL_FUTURE) != 0)
        out |= MCL_FUTURE;
    return out;
}

/* The system's file offset for the project's. A 32-bit program's off_t is a
 * long of 32 bits, and a board's register sets from the eighth on lie at
 * 2 GiB and above: such an offset passes as its 32 low bits, the same bit
 * pattern as a negative off_t, which the driver's mmap entry takes back as
 * the unsigned offset it is. Built from the value, not by a narrowing
 * conversion, whose result C leaves to the compiler. */
static off_t system_offset(int64_t offset) {
    uint32_t low;
    if (sizeof(off_t) >= sizeof(int64_t))
        return (off_t)offset;
    low = (uint32_t)((uint64_t)offset & 0xFFFFFFFFu);
    if (low <= 0x7FFFFFFFu)
        return (off_t)low;
    return (off_t)-1 - (off_t)(0xFFFFFFFFu - low);
}

/* open(2) with the system's access mode. */
int kvh_open(const char* path, int mode) {
    int oflag = system_open_mode(mode);
    if (oflag == -1) {
        errno = EINVAL;
        return -1;
    }
    return open(path, oflag);
}

/* close(2). */
int kvh_close(int fd) {
    return close(fd);
}

/* ioctl(2): the request code is the system's own already. */
int kvh_ioctl(int fd, int request, void* arg) {
    return ioctl(fd, request, arg);
}

/* mmap(2) anywhere, shared, with the system's protections; its failure as a null pointer. */
void* kvh_mmap(size_t len, int prot, int flags, int fd, int64_t offset) {
    int sysprot = system_prot(prot);
    void* addr;
    if (sysprot == -1 || flags != KVH_MAP_SHARED) {
        errno = EINVAL;
        return NULL;
    }
    addr = mmap(NULL, len, sysprot, MAP_SHARED, fd, system_offset(offset));
    if (addr == MAP_FAILED)
        return NULL;
    return addr;
}

/* munmap(2). */
int kvh_munmap(void* addr, size_t len) {
    return munmap(addr, len);
}

/* mlockall(3C) with the system's flags. */
int kvh_mlockall(int flags) {
    int sysflags = system_mcl(flags);
    if (sysflags == -1) {
        errno = EINVAL;
        return -1;
    }
    return mlockall(sysflags);
}

/* munlockall(3C). */
int kvh_munlockall(void) {
    return munlockall();
}

/* sleep(3C). */
unsigned kvh_sleep(unsigned seconds) {
    return sleep(seconds);
}

/* sysinfo(2) with the system's command. */
long kvh_sysinfo(int command, char* buf, long count) {
    switch (command) {
        case KVH_SI_MACHINE: return sysinfo(SI_MACHINE, buf, count);
        case KVH_SI_PLATFORM: return sysinfo(SI_PLATFORM, buf, count);
    }
    errno = EINVAL;
    return -1;
}

/* gethrtime(3C): nanoseconds, never negative, never going backwards. */
uint64_t kvh_monotonic_ns(void) {
    return (uint64_t)gethrtime();
}

/* kstat_open(3KSTAT) in a handle of the interface's. */
kvh_kstat* kvh_kstat_open(void) {
    kvh_kstat* kc;
    kstat_ctl_t* ctl = kstat_open();
    if (ctl == NULL)
        return NULL;
    kc = malloc(sizeof *kc);
    if (kc == NULL) {
        (void)kstat_close(ctl);
        errno = ENOMEM;
        return NULL;
    }
    kc->ctl = ctl;
    return kc;
}

/* kstat_lookup, kstat_read and kstat_data_lookup(3KSTAT): the named value
 * field of module:instance:name as the kernel holds it now, when it is an
 * unsigned 32-bit one. The library's names are plain char pointers, which it
 * only reads. */
int kvh_kstat_read_u32(kvh_kstat* kc, const char* module, int instance, const char* name, const char* field,
                       uint32_t* value) {
    kstat_t* ks;
    kstat_named_t* named;
    if (kc == NULL || module == NULL || name == NULL || field == NULL || value == NULL) {
        errno = EINVAL;
        return -1;
    }
    ks = kstat_lookup(kc->ctl, (char*)module, instance, (char*)name);
    if (ks == NULL)
        return -1;
    if (kstat_read(kc->ctl, ks, NULL) == -1)
        return -1;
    if (ks->ks_type != KSTAT_TYPE_NAMED) {
        errno = ENOENT;
        return -1;
    }
    named = kstat_data_lookup(ks, (char*)field);
    if (named == NULL)
        return -1;
    if (named->data_type != KSTAT_DATA_UINT32) {
        errno = ENOENT;
        return -1;
    }
    *value = named->value.ui32;
    return 0;
}

/* kstat_close(3KSTAT), and the handle freed. */
int kvh_kstat_close(kvh_kstat* kc) {
    int result;
    if (kc == NULL) {
        errno = EINVAL;
        return -1;
    }
    result = kstat_close(kc->ctl);
    free(kc);
    return result;
}

/* One 8-bit read cycle: one volatile load from the chip's window. */
uint8_t kvh_flash_read8(const unsigned char* addr) {
    return *(const volatile unsigned char*)addr;
}

/* One 8-bit write cycle: one volatile store into the chip's window. */
void kvh_flash_write8(unsigned char* addr, uint8_t value) {
    *(volatile unsigned char*)addr = value;
}
