// The board device files /dev/quarlet:<minor name>: the minor nodes a driver
// creates, their owner and mode, and open, close (the last one only), ioctl
// and mmap routed to the driver's entry points with the process's
// credentials; with the host's faults a description injects into them (a
// failing request, no address space to map) and the machine folder's lock
// that keeps a board to one process at a time.
#include "sim/kernel/kernel.h"
#include "sim/kernel/kernel_internal.h"

#include "hardware/board_device.h"
#include "platform/openprom.h"
#include "sim/description/file_io.h"
#include "sim/kernel/board_window_watch.h"
#include "sim/runtime.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

namespace sim {

// An open of one minor: the last one gone is the device's last close.
struct OpenRef {
    std::shared_ptr<Kernel> k;
    ddi::minor_t minor;
    int flag;
    int lock_fd = -1; // the machine folder's lock of this board, or -1

    OpenRef(std::shared_ptr<Kernel> kern, ddi::minor_t m, int f) : k(std::move(kern)), minor(m), flag(f) {
        ++k->opens[minor];
    }
    ~OpenRef() {
        if (lock_fd >= 0)
            ::close(lock_fd);
        if (--k->opens[minor] != 0 || !k->running || !k->loaded)
            return;
        ddi::dev_t dev = ddi::makedevice(QUARLET_MAJOR, minor);
        k->ops->devo_cb_ops->cb_close(dev, flag, ddi::OTYP_CHR, &k->process_cred);
    }
};

namespace {

// The flash PROM node of the instance whose minor node minor is.
// The kernel's own protection bits and sharing kind, as the segment mapper
// takes them from the mmap system call.
constexpr ddi::uint_t KERNEL_PROT_READ = 0x1;
constexpr ddi::uint_t KERNEL_PROT_WRITE = 0x2;
constexpr ddi::uint_t KERNEL_MAP_SHARED = 1;

// The kernel's protection bits of a program's KVH_PROT_* bits.
ddi::uint_t kernel_protection(int prot) {
    return ((prot & KVH_PROT_READ) ? KERNEL_PROT_READ : 0u) | ((prot & KVH_PROT_WRITE) ? KERNEL_PROT_WRITE : 0u);
}

const Node* prom_node(const Kernel& k, ddi::minor_t minor) {
    for (const auto& dip : k.instances)
        for (const auto& m : dip->minors)
            if (m.minor == minor)
                return dip->node;
    kernel_panic("a mapping of a minor no instance made");
}

class BoardFile : public OpenFile {
public:
    explicit BoardFile(std::shared_ptr<OpenRef> ref) : ref_(std::move(ref)) {}

    int ioctl(int request, void* arg) override {
        Kernel& k = *ref_->k;
        if (!k.running || !k.loaded) {
            errno = ENXIO;
            return -1;
        }
        if (int error = described_failure(sim::machine(), request, arg)) {
            errno = error;
            return -1;
        }
        int rval = 0;
        UserView user(arg); // the driver reaches the caller's buffer only by copying
        int error = k.ops->devo_cb_ops->cb_ioctl(dev(), request, static_cast<intptr_t>(user.address()), ref_->flag,
                                                 &k.process_cred, &rval);
        if (error != 0) {
            errno = host_errno(error);
            return -1;
        }
        return rval;
    }

    void* mmap(std::size_t len, int prot, std::int64_t offset) override {
        Kernel& k = *ref_->k;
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
        if (sim::machine().faults.mmap_fails) {
            errno = ENOMEM; // the host has no address space left for it
            return nullptr;
        }
        ddi::caddr_t addr = nullptr;
        ddi::uint_t kernel_prot = kernel_protection(prot);
        int error = k.ops->devo_cb_ops->cb_segmap(dev(), static_cast<ddi::off_t>(offset), &k.process_as, &addr,
                                                  static_cast<ddi::off_t>(len), kernel_prot, kernel_prot,
                                                  KERNEL_MAP_SHARED, &k.process_cred);
        if (error != 0) {
            errno = host_errno(error);
            return nullptr;
        }
        unsigned char* base = k.new_segment_base;
        std::size_t window_len = k.new_segment_len;
        register_new_segment(k, ref_, len);
        if (BoardWindowWatcher* w = board_window_watcher())
            w->mapped(*prom_node(k, ref_->minor), base, window_len, (prot & KVH_PROT_WRITE) != 0);
        return addr;
    }

private:
    // The device number of this open's minor.
    ddi::dev_t dev() const { return ddi::makedevice(QUARLET_MAJOR, ref_->minor); }

    // The errno of a failing request the description names for this request
    // (PROMGETDEFAULT), or 0. Its argument is the variable name in the
    // caller's request buffer, read as the host reads user memory.
    static int described_failure(const Machine& m, int request, const void* arg) {
        for (const FailingRequest& f : m.faults.failing_requests) {
            if (f.request != request)
                continue;
            if (f.argument.empty()) {
                if (f.strikes(0))
                    return f.error;
                continue;
            }
            OpromBuffer buf;
            std::size_t got = read_user(arg, &buf, sizeof buf);
            if (got <= offsetof(OpromBuffer, data))
                continue;
            std::size_t room = got - offsetof(OpromBuffer, data);
            if (buf.size > 0 && static_cast<std::size_t>(buf.size) < room)
                room = static_cast<std::size_t>(buf.size);
            if (std::string(buf.data, strnlen(buf.data, room)) == f.argument && f.strikes(0))
                return f.error;
        }
        return 0;
    }

    std::shared_ptr<OpenRef> ref_;
};

// The device file of one minor node.
class BoardDevice : public Device {
public:
    BoardDevice(ddi::minor_t minor, std::string name) : minor_(minor), name_(std::move(name)) {}

    std::shared_ptr<OpenFile> open(int mode) override {
        std::shared_ptr<Kernel> k = booted_kernel();
        if (!k || !k->loaded) {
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
        if (!permitted(sim::machine(), flag)) {
            errno = EACCES;
            return nullptr;
        }
        ddi::dev_t dev = ddi::makedevice(QUARLET_MAJOR, minor_);
        k->process_cred.uid = sim::machine().uid;
        int error = k->ops->devo_cb_ops->cb_open(&dev, flag, ddi::OTYP_CHR, &k->process_cred);
        if (error != 0) {
            errno = host_errno(error);
            return nullptr;
        }
        // Called by the driver for a device number it was never given: the
        // host kernel would panic, so does the simulation.
        if (dev != ddi::makedevice(QUARLET_MAJOR, minor_))
            kernel_panic("a driver without cloning changed the device number in open");
        auto ref = std::make_shared<OpenRef>(k, minor_, flag);
        int lock = take_board_lock(sim::machine().folder, name_);
        if (lock == -1) {
            ref.reset(); // the driver's last close: another process holds the board
            errno = EAGAIN;
            return nullptr;
        }
        ref->lock_fd = lock;
        return std::make_shared<BoardFile>(std::move(ref));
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

    ddi::minor_t minor_;
    std::string name_;
};

} // namespace

} // namespace sim

// The framework's side of the driver's minor nodes.
namespace ddi {

int ddi_create_minor_node(dev_info_t* dip, const char* name, int spec_type, minor_t minor_num, const char*, int) {
    sim::record_call("ddi_create_minor_node");
    sim::Kernel& k = sim::kernel();
    if (sim::machine().kernel_faults.minor_node_fails || spec_type != S_IFCHR || name == nullptr || *name == '\0')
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
    m.device = std::make_unique<sim::BoardDevice>(minor_num, m.name);
    sim::register_device(path, m.device.get());
    dip->minors.push_back(std::move(m));
    return DDI_SUCCESS;
}

void ddi_remove_minor_node(dev_info_t* dip, const char* name) {
    sim::record_call("ddi_remove_minor_node");
    if (name == nullptr) {
        sim::remove_minors(dip);
        return;
    }
    for (auto it = dip->minors.begin(); it != dip->minors.end(); ++it)
        if (it->name == name) {
            sim::register_device(it->path, nullptr);
            dip->minors.erase(it);
            return;
        }
}

} // namespace ddi
