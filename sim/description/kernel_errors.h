// The kernel's error numbers (SVR4, platform/ddi.h) beside the build host's
// errno values of the same names: how a description names a kernel error
// ("EIO"), and what the process sees when the kernel returns one.
#pragma once

#include "platform/ddi.h"

#include <cerrno>

namespace sim {

struct KernelError {
    int host;   // the build host's errno value
    int kernel; // the kernel's number
};

inline constexpr KernelError KERNEL_ERRORS[] = {
    {EPERM, ddi::kerr::perm},
    {EIO, ddi::kerr::io},
    {ENXIO, ddi::kerr::nxio},
    {EAGAIN, ddi::kerr::again},
    {ENOMEM, ddi::kerr::nomem},
    {EFAULT, ddi::kerr::fault},
    {EBUSY, ddi::kerr::busy},
    {ENODEV, ddi::kerr::nodev},
    {EINVAL, ddi::kerr::inval},
    {ENOTTY, ddi::kerr::notty},
    {ENAMETOOLONG, ddi::kerr::nametoolong},
};

} // namespace sim
