// The machine part of platform/host.h that needs no device: system
// strings, sleep and page locking. Page locking is the simulated machine's:
// it records the lock and can be told to refuse it, without pinning the
// build host's memory.
#include "platform/host.h"
#include "sim/board/clock.h"
#include "sim/process/process.h"

#include <cerrno>
#include <cstring>
#include <string>

extern "C" {

long kvh_sysinfo(int command, char* buf, long count) {
    const sim::Machine& m = sim::running_process().machine;
    const std::string* s = nullptr;
    if (command == KVH_SI_MACHINE)
        s = &m.hw_class;
    else if (command == KVH_SI_PLATFORM)
        s = &m.platform;
    if (s == nullptr || count < 0) {
        errno = EINVAL;
        return -1;
    }
    long full = static_cast<long>(s->size()) + 1;
    if (count > 0) {
        std::size_t n = static_cast<std::size_t>(full < count ? full : count) - 1;
        std::memcpy(buf, s->data(), n);
        buf[n] = '\0';
    }
    return full;
}

unsigned kvh_sleep(unsigned seconds) {
    sim::clock().advance(static_cast<std::uint64_t>(seconds) * 1'000'000'000u);
    return 0;
}

int kvh_mlockall(int flags) {
    if ((flags & ~(KVH_MCL_CURRENT | KVH_MCL_FUTURE)) != 0 || flags == 0) {
        errno = EINVAL;
        return -1;
    }
    sim::Process& p = sim::running_process();
    if (p.machine.faults.mlockall_fails) {
        errno = EAGAIN; // the system's answer when locked memory is exhausted
        return -1;
    }
    p.pages_locked = true;
    return 0;
}

int kvh_munlockall(void) {
    sim::running_process().pages_locked = false;
    return 0;
}

} // extern "C"
