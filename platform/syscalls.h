// The system calls the update program makes, with the target system's
// argument values. They live in namespace plat because their names are the
// build host's C library's too; the error numbers they leave in errno are the
// host C library's (<cerrno>), so perror and strerror speak of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

using off_t = std::int64_t;

// open(2) modes.
inline constexpr int O_RDONLY = 0;
inline constexpr int O_WRONLY = 1;
inline constexpr int O_RDWR = 2;

// mmap(2) protections and flags.
inline constexpr int PROT_READ = 1;
inline constexpr int PROT_WRITE = 2;
inline constexpr int MAP_SHARED = 1;
inline void* const MAP_FAILED = reinterpret_cast<void*>(-1);

// mlockall(3C) flags.
inline constexpr int MCL_CURRENT = 1;
inline constexpr int MCL_FUTURE = 2;

// sysinfo(2) commands.
inline constexpr int SI_MACHINE = 5;    // hardware class, e.g. "zim4u"
inline constexpr int SI_PLATFORM = 513; // platform name

// Opens a device file; a descriptor, or -1 with errno set.
int open(const char* path, int mode);
// Closes a descriptor; 0, or -1 with errno set.
int close(int fd);
// Sends a request with its argument buffer; >= 0, or -1 with errno set.
int ioctl(int fd, int request, void* arg);
// Maps len bytes of a device at offset; the address, or MAP_FAILED with errno.
void* mmap(void* addr, std::size_t len, int prot, int flags, int fd, off_t offset);
// Removes a mapping made by mmap; 0, or -1 with errno set.
int munmap(void* addr, std::size_t len);
// Locks the process's pages in memory; 0, or -1 with errno set.
int mlockall(int flags);
// Undoes mlockall; 0, or -1 with errno set.
int munlockall();
// Suspends the process for whole seconds; the seconds left unslept (0).
unsigned sleep(unsigned seconds);
// Copies a system string (command SI_*) into buf, cut to count bytes with its
// NUL; the full length with NUL, or -1 with errno set.
long sysinfo(int command, char* buf, long count);

} // namespace plat
