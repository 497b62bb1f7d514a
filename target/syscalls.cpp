// The server's side of the system calls the program makes: each is the
// target C library's call of that name. platform/syscalls.h holds the
// target's own argument values, so nothing is translated. The declarations
// are the target's interfaces as its manual pages give them (an SVR4 C
// library: ioctl takes an int request, sysinfo a command, buffer and count).
#include "platform/syscalls.h"

#include <cstddef>

extern "C" {
int open(const char* path, int oflag, ...);
int close(int fildes);
int ioctl(int fildes, int request, ...);
void* mmap(void* addr, std::size_t len, int prot, int flags, int fildes, long off);
int munmap(void* addr, std::size_t len);
int mlockall(int flags);
int munlockall(void);
unsigned sleep(unsigned seconds);
long sysinfo(int command, char* buf, long count);
}

// The target's off_t is a long: 64 bits in the 64-bit build, 32 in the 32-bit
// one, where a mapping offset with a register set of 8 or more is negative
// but passes its 32 bits unchanged.
static_assert(sizeof(long) == sizeof(void*));

namespace plat {

int open(const char* path, int mode) {
    return ::open(path, mode);
}

int close(int fd) {
    return ::close(fd);
}

int ioctl(int fd, int request, void* arg) {
    return ::ioctl(fd, request, arg);
}

void* mmap(void* addr, std::size_t len, int prot, int flags, int fd, off_t offset) {
    return ::mmap(addr, len, prot, flags, fd, static_cast<long>(offset));
}

int munmap(void* addr, std::size_t len) {
    return ::munmap(addr, len);
}

int mlockall(int flags) {
    return ::mlockall(flags);
}

int munlockall() {
    return ::munlockall();
}

unsigned sleep(unsigned seconds) {
    return ::sleep(seconds);
}

long sysinfo(int command, char* buf, long count) {
    return ::sysinfo(command, buf, count);
}

} // namespace plat
