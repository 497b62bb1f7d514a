/* The program's host interface: everything it needs of its C library and
 * its machine that differs between C libraries (a layout, a value or a
 * name), as plain C with this project's own numbers. The program includes
 * no C or C++ library header; only the host side, built against the C
 * library it runs on, turns these numbers into that library's.
 *
 * Two host sides implement it:
 * - the process's own services (output, answers, errno, signals, locale):
 *   host/process.c, the same C file in every build, the simulator's too;
 *   its files and the time of day: host/files.c, likewise;
 * - the machine's services (device files, mappings, page locking, system
 *   strings, kernel statistics, the clock, sleep, the flash accessors):
 *   target/machine.c on the server, the simulator's own in its builds.
 *
 * Plain C90: the host side includes it as C, the program as C++. The C
 * side takes the exact-width types from <inttypes.h>, which the server's C
 * library of its era has (<stdint.h> came later); the program, compiled
 * with only the compiler's own headers, from the compiler's <stdint.h>. */
#ifndef KELVANE_PLATFORM_HOST_H
#define KELVANE_PLATFORM_HOST_H

#include <stdarg.h>
#include <stddef.h>
#ifdef __cplusplus
#include <stdint.h>
#else
#include <inttypes.h>
#endif

/* The program's calls are checked like printf's; the C side needs no such
 * extension. */
#if defined(__cplusplus) && defined(__GNUC__)
#define KVH_PRINTF_LIKE(format_arg, first_arg) __attribute__((format(printf, format_arg, first_arg)))
#else
#define KVH_PRINTF_LIKE(format_arg, first_arg)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The process's own services (host/process.c) ---------------------- */

/* The output streams. */
enum { KVH_OUT = 1, KVH_ERR = 2 };

/* printf to standard output; the count written, or negative on an error. */
int kvh_printf(const char* format, ...) KVH_PRINTF_LIKE(1, 2);
/* printf to a stream (KVH_OUT, KVH_ERR); as kvh_printf. */
int kvh_fprintf(int stream, const char* format, ...) KVH_PRINTF_LIKE(2, 3);
/* vfprintf to a stream, the arguments as the caller received them. */
int kvh_vfprintf(int stream, const char* format, va_list ap) KVH_PRINTF_LIKE(2, 0);
/* vsnprintf: at most size bytes into buf, NUL included (nothing when size is
 * 0); the length the whole text needs, or negative on an error. */
int kvh_snprintf(char* buf, size_t size, const char* format, ...) KVH_PRINTF_LIKE(3, 4);
/* Writes s without a line break to a stream; nonnegative, or negative on an error. */
int kvh_fputs(const char* s, int stream);
/* Writes one byte to standard output; the byte, or negative on an error. */
int kvh_putchar(int c);
/* Flushes a stream; 0, or nonzero on an error. */
int kvh_fflush(int stream);
/* Whether a write to a stream has failed (its error indicator); 0 if none. */
int kvh_ferror(int stream);

/* Reads one line of standard input: every byte up to its newline, NULs
 * included, the newline not. The first size - 1 bytes go into buf with a NUL
 * after them; the rest of the line is read and dropped, so that it cannot
 * answer the next question. The line's length, or -1 when the input ended
 * (or failed) before its first byte. size must be at least 1. */
long kvh_read_answer(char* buf, size_t size);

/* The C library's errno as it stands: a number only the host side can read,
 * which kvh_strerror, kvh_set_errno and kvh_errno_code take back. 0 when none. */
int kvh_errno(void);
/* Sets errno to a number kvh_errno gave. */
void kvh_set_errno(int err);
/* The C library's text for a number kvh_errno gave. */
const char* kvh_strerror(int err);

/* The error numbers the program tells apart. */
enum {
    KVH_E_OTHER = 0, /* any other number */
    KVH_EAGAIN = 1,  /* try again: the device is held or busy */
    KVH_ENXIO = 2,   /* no such device */
    KVH_ENOENT = 3   /* no such file or folder */
};
/* Which of the numbers above a number kvh_errno gave is. */
int kvh_errno_code(int err);

/* The signals a terminal or a lost output would end the process with. */
enum {
    KVH_SIGHUP = 1,
    KVH_SIGINT = 2,
    KVH_SIGQUIT = 3,
    KVH_SIGTERM = 4,
    KVH_SIGPIPE = 5, /* a write to a pipe nobody reads */
    KVH_SIGXFSZ = 6  /* a write past the file size limit */
};
/* Ignores a signal (its disposition becomes ignore); 0, or -1 with errno set
 * (an unknown number: -1). */
int kvh_ignore_signal(int sig);

/* Sets every locale category from the environment (setlocale(LC_ALL, "")),
 * binds the text domain to localedir, or when that is null to the folder the
 * host side was built to bind (none: the system's own), and makes domain the
 * text domain of gettext. 0, or -1 when the environment's locale was not
 * taken (the "C" locale serves). */
int kvh_init_locale(const char* domain, const char* localedir);

/* ---- The process's files and the time of day (host/files.c) ----------- */

/* Makes the folder path (one level, mode 0755 less the umask); 0 when it was
 * made, 1 when a folder of that name is there already, -1 with errno set. */
int kvh_make_folder(const char* path);
/* Writes size bytes from data to a new file at path (mode 0644 less the
 * umask), refusing one that exists (errno EEXIST), and flushes it to stable
 * storage; 0, or -1 with errno set and no file of its making left behind. */
int kvh_write_new_file(const char* path, const void* data, size_t size);
/* What kvh_read_file answers for a path that is not a regular file, which
 * it neither opens nor reads. */
enum {
    KVH_FILE_FOLDER = -2,
    KVH_FILE_FIFO = -3,
    KVH_FILE_DEVICE = -4, /* a character or block device */
    KVH_FILE_OTHER = -5   /* a socket, or any other kind */
};
/* Reads the regular file at path, its first size bytes into buf and at
 * most one byte more, never waiting on a writer: the file's length (more
 * than size: it is longer than size), -1 with errno set, or a KVH_FILE_*
 * code for a path that is not a regular file. */
long kvh_read_file(const char* path, void* buf, size_t size);
/* Writes the time now, UTC, as "YYYY-MM-DDTHH:MM:SSZ" and a NUL into buf of
 * size bytes (at least 21); 0, or -1 when the clock or the buffer fails. */
int kvh_utc_time(char* buf, size_t size);

/* ---- The machine's services (target/machine.c; the simulator's own) ----- */

/* open modes. */
enum { KVH_O_RDONLY = 0, KVH_O_WRONLY = 1, KVH_O_RDWR = 2 };
/* Mapping protections (combined with |) and the one sharing kind. */
enum { KVH_PROT_READ = 1, KVH_PROT_WRITE = 2 };
enum { KVH_MAP_SHARED = 1 };
/* Page-locking flags (combined with |). */
enum { KVH_MCL_CURRENT = 1, KVH_MCL_FUTURE = 2 };
/* The system strings sysinfo gives. */
enum {
    KVH_SI_MACHINE = 1, /* the hardware class, e.g. "zim4u" */
    KVH_SI_PLATFORM = 2 /* the platform name */
};

/* Opens a device file; a descriptor, or -1 with errno set. */
int kvh_open(const char* path, int mode);
/* Closes a descriptor; 0, or -1 with errno set. */
int kvh_close(int fd);
/* Sends a request (the system's own request code) with its argument buffer;
 * >= 0, or -1 with errno set. */
int kvh_ioctl(int fd, int request, void* arg);
/* Maps len bytes of a device at offset, anywhere; the address, or a null
 * pointer with errno set. The offset's 32 low bits pass unchanged where the
 * system's offsets are 32 bits wide. */
void* kvh_mmap(size_t len, int prot, int flags, int fd, int64_t offset);
/* Removes a mapping kvh_mmap made; 0, or -1 with errno set. */
int kvh_munmap(void* addr, size_t len);
/* Locks the process's pages in memory; 0, or -1 with errno set. */
int kvh_mlockall(int flags);
/* Undoes kvh_mlockall; 0, or -1 with errno set. */
int kvh_munlockall(void);
/* Suspends the process for whole seconds; the seconds left unslept. */
unsigned kvh_sleep(unsigned seconds);
/* Copies a system string (KVH_SI_*) into buf, cut to count bytes with its
 * NUL; the full length with NUL, or -1 with errno set. */
long kvh_sysinfo(int command, char* buf, long count);
/* Nanoseconds since an arbitrary fixed origin; never goes backwards. On the
 * server the high-resolution clock; in the simulator its virtual clock. */
uint64_t kvh_monotonic_ns(void);

/* A handle on the kernel statistics. */
typedef struct kvh_kstat kvh_kstat;
/* Opens the kernel statistics; a handle, or null with errno set. */
kvh_kstat* kvh_kstat_open(void);
/* Reads the statistic module:instance:name afresh and stores its named
 * unsigned 32-bit value field in *value; 0, or -1 when the statistic or the
 * value is absent, or the value is of another type. */
int kvh_kstat_read_u32(kvh_kstat* kc, const char* module, int instance, const char* name, const char* field,
                       uint32_t* value);
/* Releases the handle and everything read through it; 0 or -1. */
int kvh_kstat_close(kvh_kstat* kc);

/* The two bus accessors for a flash window: one 8-bit read cycle and one
 * 8-bit write cycle at an address inside a mapping of a board's PROM. Every
 * access to a window goes through them, so none can be merged, hoisted,
 * repeated or served from a cache. On the server each is one volatile load
 * or store; in the simulator the cycle goes through its MMU to the chip. */
/* A build may define them inline instead, in the header that
 * KVH_FLASH_ACCESSORS names (the simulator's builds of the program do, for
 * its loops); the server's are the machine part's functions. */
#ifdef KVH_FLASH_ACCESSORS
#include KVH_FLASH_ACCESSORS
#else
uint8_t kvh_flash_read8(const unsigned char* addr);
void kvh_flash_write8(unsigned char* addr, uint8_t value);
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELVANE_PLATFORM_HOST_H */
