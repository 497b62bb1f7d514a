// The board device files /dev/quarlet:<minor name>: the minor nodes a driver
// creates, their owner and mode, and open, close (the last one only), ioctl
// and mmap routed to the driver's entry points with the process's
// credentials; with the system's faults a description injects into them (a
// failing request, no address space to map) and the machine folder's lock
// that keeps a board to one process at a time.
#include "sim/kernel/kernel.h"
#include "sim/kernel/kernel_internal.h"

#include "hardware/board_device.h"
#include "platform/host.h"
#include "platform/openprom.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

namespace sim {

OpenRef::OpenRef(Framework& kern, ddi::minor_t m, int f) : k(kern), minor(m), flag(f) {
    ++k.opens[minor];
}

OpenRef::~OpenRef() {
    if (lock_fd >= 0)
        ::close(lock_fd);
    if (--k.opens[minor] != 0 || !k.running || !k.loaded)
        return;
    ddi::dev_t dev = ddi::makedevice(QUARLET_MAJOR, minor);
    k.ops->devo_cb_ops->cb_close(dev, flag, ddi::OTYP_CHR, &k.credentials);
}

namespace {

// The kernel's protection bits of a program's KVH_PROT_* bits.
ddi::uint_t kernel_protection(int prot) {
    return ((prot & KVH_PROT_READ) ? KERNEL_PROT_READ : 0u) | ((prot & KVH_PROT_WRITE) ? KERNEL_PROT_WRITE : 0u);
}

// Takes the lock file of board device name in a machine folder, so that a
// second process on the same machine finds the board held: the lock's
// descriptor; -2 without a folder (nothing to share); -1 when it is held.
int take_board_lock(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return -2;
    std::string path = folder + "/.quarlet:" + name + ".lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The variable name of a request buffer at the caller's arg, read as the
// kernel reads user memory; none when the buffer cannot be read.
std::optional<std::string> requested_name(const void* arg) {
    OpromBuffer buf;
    std::size_t got = read_user(arg, &buf, sizeof buf);
    if (got <= offsetof(OpromBuffer, data))
        return std::nullopt;
    std::size_t room = got - offsetof(OpromBuffer, data);
    if (buf.size > 0 && static_cast<std::size_t>(buf.size) < room)
        room = static_cast<std::size_t>(buf.size);
    return std::string(buf.data, strnlen(buf.data, room));
}

// The kernel's parts a board device's opens use.
struct BoardParts {
    const Machine& machine;
    Framework& framework;
    RequestFaults& request_faults;
    UserViews& views;
};

class BoardFile : public OpenFile {
public:
    BoardFile(const BoardParts& parts, std::shared_ptr<OpenRef> ref) : parts_(parts), ref_(std::move(ref)) {}

    int ioctl(int request, void* arg) override {
        Framework& k = parts_.framework;
        if (!k.running || !k.loaded) {
            errno = ENXIO;
            return -1;
        }
        // A described failure of this request (PROMGETDEFAULT), by the
        // variable's name in the caller's buffer or for every one.
        std::optional<std::string> name;
        if (parts_.request_faults.names_argument(request))
            name = requested_name(arg);
        if (int error = parts_.request_faults.failure(request, name, 0)) {
            errno = error;
            return -1;
        }
        int rval = 0;
        UserView user(parts_.views, arg); // the driver reaches the caller's buffer only by copying
        int error = k.ops->devo_cb_ops->cb_ioctl(dev(), request, static_cast<intptr_t>(user.address()), ref_->flag,
                                                 &k.credentials, &rval);
        if (error != 0) {
            errno = host_errno(error);
            return -1;
        }
        return rval;
    }

    void* mmap(ddi::as& as, std::size_t len, int prot, std::int64_t offset) override {
        Framework& k = parts_.framework;
        if (!k.running || !k.loaded) {
            errno = ENXIO;
            return nullptr;
        }
        if ((prot & ~(KVH_PROT_READ | KVH_PROT_WRITE)) != 0 ||
            (offset & static_cast<std::int64_t>(ddi::PAGEOFFSET)) != 0) {
            errno = EINVAL;
            return nullptr;
        }
        // A mapping of a device needs a descriptor open for reading, whatever
        // the protection, and one open for writing to be writable.
        if (!(ref_->flag & ddi::FREAD) || ((prot & KVH_PROT_WRITE) && !(ref_->flag & ddi::FWRITE))) {
            errno = EACCES;
            return nullptr;
        }
        if (parts_.machine.faults.mmap_fails) {
            errno = ENOMEM; // the kernel has no address space left for it
            return nullptr;
        }
        // The mmap in progress, which the driver's segmap entry completes
        // through ddi_segmap: the mapping registers itself in as.
        as.mmap = ddi::as::MmapInProgress{ref_, len, (prot & KVH_PROT_WRITE) != 0};
        ddi::caddr_t addr = nullptr;
        ddi::uint_t kernel_prot = kernel_protection(prot);
        int error = k.ops->devo_cb_ops->cb_segmap(dev(), static_cast<ddi::off_t>(offset), &as, &addr,
                                                  static_cast<ddi::off_t>(len), kernel_prot, kernel_prot,
                                                  KERNEL_MAP_SHARED, &k.credentials);
        as.mmap.reset();
        if (error != 0) {
            errno = host_errno(error);
            return nullptr;
        }
        return addr;
    }

private:
    // The device number of this open's minor.
    ddi::dev_t dev() const { return ddi::makedevice(QUARLET_MAJOR, ref_->minor); }

    BoardParts parts_;
    std::shared_ptr<OpenRef> ref_;
};

// The device file of one minor node.
class BoardDevice : public Device {
public:
    BoardDevice(const BoardParts& parts, ddi::minor_t minor, std::string name)
        : parts_(parts), minor_(minor), name_(std::move(name)) {}

    std::shared_ptr<OpenFile> open(int mode) override {
        Framework& k = parts_.framework;
        if (!k.loaded) {
            errno = ENXIO;
            return nullptr;
        }
        int flag = mode == KVH_O_RDONLY   ? ddi::FREAD
                   : mode == KVH_O_WRONLY ? ddi::FWRITE
                   : mode == KVH_O_RDWR   ? ddi::FREAD | ddi::FWRITE
                                          : 0;
        if (flag == 0) {
            errno = EINVAL;
            return nullptr;
        }
        // The device file's owner and mode decide before the driver is asked.
        if (!permitted(parts_.machine, flag)) {
            errno = EACCES;
            return nullptr;
        }
        ddi::dev_t dev = ddi::makedevice(QUARLET_MAJOR, minor_);
        int error = k.ops->devo_cb_ops->cb_open(&dev, flag, ddi::OTYP_CHR, k.caller_credentials());
        if (error != 0) {
            errno = host_errno(error);
            return nullptr;
        }
        // Called by the driver for a device number it was never given: the
        // server's kernel would panic, so does the simulation.
        if (dev != ddi::makedevice(QUARLET_MAJOR, minor_))
            kernel_panic("a driver without cloning changed the device number in open");
        auto ref = std::make_shared<OpenRef>(k, minor_, flag);
        int lock = take_board_lock(parts_.machine.folder, name_);
        if (lock == -1) {
            ref.reset(); // the driver's last close: another process holds the board
            errno = EAGAIN;
            return nullptr;
        }
        ref->lock_fd = lock;
        return std::make_shared<BoardFile>(parts_, std::move(ref));
    }

private:
    // Whether the process may open the device file so (FREAD, FWRITE): the
    // superuser always, others by the owner's, the group's or everyone's bits.
    static bool permitted(const Machine& m, int flag) {
        if (m.uid == 0)
            return true;
        const DeviceAccess& d = m.board_devices;
        unsigned bits = m.uid == d.owner ? d.mode >> 6 : m.gid == d.group ? d.mode >> 3 : d.mode;
        return (!(flag & ddi::FREAD) || (bits & 04)) && (!(flag & ddi::FWRITE) || (bits & 02));
    }

    BoardParts parts_;
    ddi::minor_t minor_;
    std::string name_;
};

} // namespace

// The flash PROM node of the instance whose minor node minor is.
const Node& prom_node(const Framework& k, ddi::minor_t minor) {
    for (const auto& dip : k.instances)
        for (const auto& m : dip->minors)
            if (m.minor == minor)
                return *dip->node;
    kernel_panic("a mapping of a minor no instance made");
}

} // namespace sim

// The framework's side of the driver's minor nodes.
namespace ddi {

int ddi_create_minor_node(dev_info_t* dip, const char* name, int spec_type, minor_t minor_num, const char*, int) {
    sim::record_call("ddi_create_minor_node");
    sim::Kernel& kernel = sim::running_kernel();
    sim::Framework& k = kernel.framework;
    if (kernel.machine.kernel_faults.minor_node_fails || spec_type != S_IFCHR || name == nullptr || *name == '\0')
        return DDI_FAILURE;
    for (auto& m : dip->minors)
        if (m.name == name)
            return DDI_FAILURE;
    // Device naming: "/dev/<driver>:<minor node name>" (hardware/board_device.h).
    std::string path = std::string(BOARD_DEVICE_PREFIX) + name;
    for (auto& other : k.instances)
        for (auto& m : other->minors)
            if (m.path == path)
                return DDI_FAILURE; // two boards of one number: the second gets no device
    dev_info::Minor m;
    m.name = name;
    m.minor = minor_num;
    m.path = path;
    m.device = std::make_unique<sim::BoardDevice>(
        sim::BoardParts{kernel.machine, k, kernel.request_faults, kernel.views}, minor_num, m.name);
    k.files.set(path, m.device.get());
    dip->minors.push_back(std::move(m));
    return DDI_SUCCESS;
}

void ddi_remove_minor_node(dev_info_t* dip, const char* name) {
    sim::record_call("ddi_remove_minor_node");
    sim::Framework& k = sim::running_kernel().framework;
    if (name == nullptr) {
        sim::remove_minors(k, dip);
        return;
    }
    for (auto it = dip->minors.begin(); it != dip->minors.end(); ++it)
        if (it->name == name) {
            k.files.set(it->path, nullptr);
            dip->minors.erase(it);
            return;
        }
}

} // namespace ddi
