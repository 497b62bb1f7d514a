// The simulated kernel's device framework: the driver module, its instances
// and their nodes, properties, register sets and kernel mappings, minor nodes
// as device files, and open, close, ioctl and mmap routed to the driver.
#include "sim/kernel.h"
#include "sim/kernel_internal.h"

#include "driver/quarlet_module.h"
#include "hardware/board_device.h"
#include "platform/openprom.h"
#include "sim/board_window_watch.h"
#include "sim/bus.h"
#include "sim/mmu.h"
#include "sim/process.h"
#include "sim/runtime.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

// The driver's module entries (bound by sim/driver.syms). Weak, so that a
// simulator linked without the driver boots a kernel without it.
extern "C" {
int _init(void) __attribute__((weak));
int _fini(void) __attribute__((weak));
int _info(ddi::modinfo*) __attribute__((weak));
}

// The driver's writable data and its bss, in sections of their own
// (driver/CMakeLists.txt); the linker marks their bounds.
extern "C" {
extern char __start_quarlet_data[] __attribute__((weak));
extern char __stop_quarlet_data[] __attribute__((weak));
extern char __start_quarlet_bss[] __attribute__((weak));
extern char __stop_quarlet_bss[] __attribute__((weak));
}

namespace ddi {

// A node of the device tree as the framework knows it.
struct dev_info {
    sim::Node* node = nullptr;
    int instance = 0;
    bool attached = false;
    struct Minor {
        std::string name;
        minor_t minor;
        std::string path;
        std::unique_ptr<sim::Device> device;
    };
    std::vector<Minor> minors;
};

struct cred {
    int uid = 0;
};

struct modinfo {
    std::string linkinfo;
};

struct mod_ops {
    const char* kind;
};
mod_ops mod_driverops{"device driver"};

struct as {
    int unused = 0;
};

} // namespace ddi

namespace sim {
namespace {

constexpr ddi::major_t QUARLET_MAJOR = 0x11a; // any free major number

// An open of one minor: the last one gone is the device's last close.
struct OpenRef;

struct Kernel {
    Machine* machine = nullptr;
    bool running = true;
    bool loaded = false;
    ddi::modlinkage* linkage = nullptr;
    ddi::dev_ops* ops = nullptr;
    std::vector<std::unique_ptr<ddi::dev_info>> instances;
    std::map<ddi::minor_t, int> opens; // open references per minor
    ddi::cred process_cred;
    ddi::as process_as;
    // The segment ddi_segmap made last, for the mmap call that asked for it.
    std::unique_ptr<WindowTarget> new_segment;
    unsigned char* new_segment_base = nullptr;
    std::size_t new_segment_len = 0;
};

std::shared_ptr<Kernel>& kernel_ptr() {
    static std::shared_ptr<Kernel> k;
    return k;
}

Kernel& kernel() {
    if (!kernel_ptr()) {
        machine();
        if (!kernel_ptr()) {
            std::fputs("kelvane-sim: the kernel is not booted\n", stderr);
            std::abort();
        }
    }
    return *kernel_ptr();
}

int to_host(int kernel_error) {
    return host_errno(kernel_error);
}

// Called by the driver for a device number it was never given: the host
// kernel would panic, so does the simulation.
[[noreturn]] void panic(const char* what) {
    std::fprintf(stderr, "kelvane-sim: panic: %s\n", what);
    std::abort();
}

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

// One page-translating mapping of a board device, made by ddi_segmap. This
// platform's MMU has no write-only pages: any mapping reads.
class Segment final : public TranslatedWindow {
public:
    Segment(ddi::dev_t dev, ddi::off_t off, std::size_t pages, ddi::uint_t prot)
        : TranslatedWindow(pages, ddi::PAGESHIFT, (prot & plat::PROT_WRITE) != 0), dev_(dev), off_(off),
          prot_(prot) {}

private:
    // The page's frame, asked of the driver on the page's first touch.
    std::uint64_t frame_address(std::size_t page) override {
        Kernel& k = kernel();
        ddi::off_t off = static_cast<ddi::off_t>(off_ + static_cast<ddi::off_t>(page * ddi::PAGESIZE));
        int pfn = k.loaded ? k.ops->devo_cb_ops->cb_mmap(dev_, off, static_cast<int>(prot_)) : -1;
        if (pfn == -1) {
            std::fprintf(stderr, "kelvane-sim: page fault the driver cannot resolve: SIGBUS\n");
            std::abort();
        }
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(pfn)) << ddi::PAGESHIFT;
    }

    ddi::dev_t dev_;
    ddi::off_t off_;
    ddi::uint_t prot_;
};

// A board mapping in the process; munmap ends it.
class BoardMapping : public Mapping {
public:
    BoardMapping(std::shared_ptr<OpenRef> ref, std::unique_ptr<WindowTarget> seg, unsigned char* base,
                 std::size_t len)
        : ref_(std::move(ref)), seg_(std::move(seg)), base_(base), len_(len) {}
    ~BoardMapping() override {
        if (BoardWindowWatcher* w = board_window_watcher())
            w->unmapping(base_);
        unmap_window(base_);
        release_address_range(base_, len_);
    }

private:
    std::shared_ptr<OpenRef> ref_; // a mapping keeps the device open
    std::unique_ptr<WindowTarget> seg_;
    unsigned char* base_;
    std::size_t len_;
};

// The flash PROM node of the instance whose minor node minor is.
const Node* prom_node(const Kernel& k, ddi::minor_t minor) {
    for (const auto& dip : k.instances)
        for (const auto& m : dip->minors)
            if (m.minor == minor)
                return dip->node;
    panic("a mapping of a minor no instance made");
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
        if (int error = described_failure(*k.machine, request, arg)) {
            errno = error;
            return -1;
        }
        int rval = 0;
        UserView user(arg); // the driver reaches the caller's buffer only by copying
        int error = k.ops->devo_cb_ops->cb_ioctl(dev(), request, static_cast<intptr_t>(user.address()), ref_->flag,
                                                 &k.process_cred, &rval);
        if (error != 0) {
            errno = to_host(error);
            return -1;
        }
        return rval;
    }

    void* mmap(std::size_t len, int prot, plat::off_t offset) override {
        Kernel& k = *ref_->k;
        if (!k.running || !k.loaded) {
            errno = ENXIO;
            return plat::MAP_FAILED;
        }
        if ((prot & ~(plat::PROT_READ | plat::PROT_WRITE)) != 0 ||
            (offset & static_cast<plat::off_t>(ddi::PAGEOFFSET)) != 0) {
            errno = EINVAL;
            return plat::MAP_FAILED;
        }
        // A mapping of a device needs a descriptor open for reading, whatever
        // the protection, and one open for writing to be writable.
        if (!(ref_->flag & ddi::FREAD) ||
            ((prot & plat::PROT_WRITE) && !(ref_->flag & ddi::FWRITE))) {
            errno = EACCES;
            return plat::MAP_FAILED;
        }
        if (k.machine->faults.mmap_fails) {
            errno = ENOMEM; // the host has no address space left for it
            return plat::MAP_FAILED;
        }
        ddi::caddr_t addr = nullptr;
        int error = k.ops->devo_cb_ops->cb_segmap(
            dev(), static_cast<ddi::off_t>(offset), &k.process_as, &addr, static_cast<ddi::off_t>(len),
            static_cast<ddi::uint_t>(prot), static_cast<ddi::uint_t>(prot), plat::MAP_SHARED, &k.process_cred);
        if (error != 0) {
            errno = to_host(error);
            return plat::MAP_FAILED;
        }
        unsigned char* base = k.new_segment_base;
        std::size_t window_len = k.new_segment_len;
        register_mapping(base, len, std::make_unique<BoardMapping>(ref_, std::move(k.new_segment), base, window_len));
        k.new_segment_base = nullptr;
        if (BoardWindowWatcher* w = board_window_watcher())
            w->mapped(*prom_node(k, ref_->minor), base, window_len, (prot & plat::PROT_WRITE) != 0);
        return addr;
    }

private:
    ddi::dev_t dev() const {
        return ddi::makedevice(QUARLET_MAJOR, ref_->minor);
    }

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
        std::shared_ptr<Kernel> k = kernel_ptr();
        if (!k || !k->loaded) {
            errno = ENXIO;
            return nullptr;
        }
        int flag = mode == plat::O_RDONLY ? ddi::FREAD
                   : mode == plat::O_WRONLY ? ddi::FWRITE
                   : mode == plat::O_RDWR   ? ddi::FREAD | ddi::FWRITE
                                            : 0;
        if (flag == 0) {
            errno = EINVAL;
            return nullptr;
        }
        // The device file's owner and mode decide before the driver is asked.
        if (!permitted(*k->machine, flag)) {
            errno = EACCES;
            return nullptr;
        }
        ddi::dev_t dev = ddi::makedevice(QUARLET_MAJOR, minor_);
        k->process_cred.uid = k->machine->uid;
        int error = k->ops->devo_cb_ops->cb_open(&dev, flag, ddi::OTYP_CHR, &k->process_cred);
        if (error != 0) {
            errno = to_host(error);
            return nullptr;
        }
        if (dev != ddi::makedevice(QUARLET_MAJOR, minor_))
            panic("a driver without cloning changed the device number in open");
        auto ref = std::make_shared<OpenRef>(k, minor_, flag);
        int lock = take_board_lock(k->machine->folder, name_);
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

std::string node_name(const Node* n) {
    const Property* p = n->find("name");
    if (p == nullptr || p->value.empty())
        return {};
    return std::string(reinterpret_cast<const char*>(p->value.data()), strnlen(reinterpret_cast<const char*>(p->value.data()), p->value.size()));
}

std::string node_path(const Node* n) {
    if (n == nullptr || n->parent == nullptr)
        return "";
    return node_path(n->parent) + "/" + node_name(n);
}

void collect_quarlet_nodes(Node* n, std::vector<Node*>& out) {
    if (n == nullptr)
        return;
    if (n->parent != nullptr && node_name(n) == "quarlet")
        out.push_back(n);
    for (auto& c : n->children)
        collect_quarlet_nodes(c.get(), out);
}

void remove_minors(ddi::dev_info* dip) {
    for (auto& m : dip->minors)
        register_device(m.path, nullptr);
    dip->minors.clear();
}

void attach_all(Kernel& k) {
    for (auto& dip : k.instances) {
        if (dip->attached)
            continue;
        if (k.ops->devo_identify(dip.get()) != ddi::DDI_SUCCESS)
            continue;
        dip->attached = k.ops->devo_attach(dip.get(), ddi::DDI_ATTACH) == ddi::DDI_SUCCESS;
    }
}

// Detaches every instance; false when one refuses.
bool detach_all(Kernel& k) {
    bool all = true;
    for (auto& dip : k.instances) {
        if (!dip->attached)
            continue;
        if (k.ops->devo_detach(dip.get(), ddi::DDI_DETACH) == ddi::DDI_SUCCESS) {
            dip->attached = false;
            remove_minors(dip.get());
        } else {
            all = false;
        }
    }
    return all;
}

void boot_kernel(Machine& m) {
    auto k = std::make_shared<Kernel>();
    k->machine = &m;
    k->process_cred.uid = m.uid;
    std::vector<Node*> nodes;
    collect_quarlet_nodes(m.root.get(), nodes);
    for (Node* n : nodes) {
        auto dip = std::make_unique<ddi::dev_info>();
        dip->node = n;
        dip->instance = static_cast<int>(k->instances.size());
        k->instances.push_back(std::move(dip));
    }
    kernel_ptr() = k;
    reset_kernel_services();
    open_console_log(m.folder);
    if (&_init != nullptr)
        load_module();
}

void halt_kernel() {
    std::shared_ptr<Kernel> k = kernel_ptr();
    if (!k)
        return;
    if (k->loaded) {
        // The machine goes down: open devices and mappings stay with the
        // process, whose teardown will find the kernel gone.
        k->opens.clear();
        k->running = false;
        detach_all(*k);
        _fini();
    }
    k->running = false;
    for (auto& dip : k->instances)
        remove_minors(dip.get());
    kernel_ptr().reset();
}

struct KernelBoot {
    KernelBoot() {
        add_boot_step(BOOT_KERNEL, boot_kernel, halt_kernel);
    }
} kernel_boot;

ddi::dev_info* instance_checked(int instance) {
    Kernel& k = kernel();
    if (instance < 0 || static_cast<std::size_t>(instance) >= k.instances.size())
        return nullptr;
    return k.instances[static_cast<std::size_t>(instance)].get();
}

} // namespace

Machine& kernel_machine() {
    return *kernel().machine;
}

bool module_loaded() {
    return kernel().loaded;
}

namespace {

// Copies n bytes of a module's sections (from null: zeros) byte by byte, as
// a loader copies a section whole: under AddressSanitizer the driver's
// sections hold poisoned redzones between its objects, which this copy may
// cross and the library's memcpy would refuse.
__attribute__((no_sanitize("address"))) void copy_section(char* to, const char* from, std::size_t n) {
    volatile char* t = to; // volatile: no library call stands in for the loop
    for (std::size_t i = 0; i < n; ++i)
        t[i] = from != nullptr ? from[i] : '\0';
}

// Gives the driver its data as the module file holds it, as a module loader
// does at every load: the initialised data as it was before the first load,
// the bss zero-filled.
void renew_module_data() {
    static std::vector<char> initial; // the data as linked, taken at the first load
    static bool taken = false;
    if (__start_quarlet_data != nullptr && __stop_quarlet_data != nullptr) {
        auto n = static_cast<std::size_t>(__stop_quarlet_data - __start_quarlet_data);
        if (!taken) {
            initial.resize(n);
            copy_section(initial.data(), __start_quarlet_data, n);
        } else {
            copy_section(__start_quarlet_data, initial.data(), n);
        }
    }
    taken = true;
    if (__start_quarlet_bss != nullptr && __stop_quarlet_bss != nullptr)
        copy_section(__start_quarlet_bss, nullptr, static_cast<std::size_t>(__stop_quarlet_bss - __start_quarlet_bss));
}

} // namespace

int load_module() {
    Kernel& k = kernel();
    if (k.loaded || &_init == nullptr)
        return ddi::kerr::busy;
    renew_module_data();
    int error = _init();
    if (error != 0)
        return error;
    attach_all(k);
    return 0;
}

int unload_module() {
    Kernel& k = kernel();
    if (!k.loaded)
        return ddi::kerr::inval;
    return _fini();
}

int module_info(std::string* linkinfo) {
    ddi::modinfo info;
    int r = _info(&info);
    if (linkinfo != nullptr)
        *linkinfo = info.linkinfo;
    return r;
}

const ddi::dev_ops* driver_ops() {
    Kernel& k = kernel();
    return k.loaded ? k.ops : nullptr;
}

ddi::major_t driver_major() {
    return QUARLET_MAJOR;
}

int instance_count() {
    return static_cast<int>(kernel().instances.size());
}

ddi::dev_info_t* instance_node(int instance) {
    return instance_checked(instance);
}

bool instance_attached(int instance) {
    ddi::dev_info* dip = instance_checked(instance);
    return dip != nullptr && dip->attached;
}

std::vector<std::string> minor_nodes(int instance) {
    std::vector<std::string> names;
    if (ddi::dev_info* dip = instance_checked(instance))
        for (auto& m : dip->minors)
            names.push_back(m.name);
    return names;
}

int detach_instance(int instance, ddi::ddi_detach_cmd_t cmd) {
    Kernel& k = kernel();
    ddi::dev_info* dip = instance_checked(instance);
    if (dip == nullptr || !k.loaded)
        return ddi::DDI_FAILURE;
    int r = k.ops->devo_detach(dip, cmd);
    if (r == ddi::DDI_SUCCESS && cmd == ddi::DDI_DETACH)
        dip->attached = false;
    return r;
}

int attach_instance(int instance, ddi::ddi_attach_cmd_t cmd) {
    Kernel& k = kernel();
    ddi::dev_info* dip = instance_checked(instance);
    if (dip == nullptr || !k.loaded)
        return ddi::DDI_FAILURE;
    int r = k.ops->devo_attach(dip, cmd);
    if (r == ddi::DDI_SUCCESS && cmd == ddi::DDI_ATTACH)
        dip->attached = true;
    return r;
}

ddi::cred_t* process_cred() {
    Kernel& k = kernel();
    k.process_cred.uid = k.machine->uid;
    return &k.process_cred;
}

} // namespace sim

// The framework's side of the driver interface.
namespace ddi {

int mod_install(modlinkage* linkage) {
    sim::record_call("mod_install");
    sim::Kernel& k = sim::kernel();
    if (int error = k.machine->kernel_faults.mod_install_error; error != 0)
        return error;
    if (k.loaded || linkage == nullptr || linkage->ml_rev != MODREV_1 || linkage->ml_linkage[0] == nullptr)
        return kerr::inval;
    auto* drv = static_cast<modldrv*>(linkage->ml_linkage[0]);
    if (drv->drv_modops != &mod_driverops || drv->drv_dev_ops == nullptr ||
        drv->drv_dev_ops->devo_rev != DEVO_REV || drv->drv_dev_ops->devo_cb_ops == nullptr)
        return kerr::inval;
    k.linkage = linkage;
    k.ops = drv->drv_dev_ops;
    k.loaded = true;
    return 0;
}

int mod_remove(modlinkage* linkage) {
    sim::record_call("mod_remove");
    sim::Kernel& k = sim::kernel();
    if (!k.loaded || linkage != k.linkage)
        return kerr::inval;
    if (k.running) {
        for (auto& [minor, count] : k.opens)
            if (count > 0)
                return kerr::busy;
        if (!sim::detach_all(k))
            return kerr::busy;
    }
    k.loaded = false;
    k.ops = nullptr;
    k.linkage = nullptr;
    return 0;
}

int mod_info(modlinkage* linkage, modinfo* info) {
    sim::record_call("mod_info");
    if (linkage == nullptr || info == nullptr || linkage->ml_linkage[0] == nullptr)
        return 0;
    info->linkinfo = static_cast<modldrv*>(linkage->ml_linkage[0])->drv_linkinfo;
    return 1;
}

// The one nodev of every slot form (platform/ddi.h): its arguments are never
// looked at.
int nodev(buf*) {
    sim::record_call("nodev");
    return kerr::nxio;
}
int nulldev(dev_info_t*) {
    sim::record_call("nulldev");
    return 0;
}
int nochpoll(dev_t, short, int, short*, pollhead**) {
    sim::record_call("nochpoll");
    return kerr::nxio;
}

int ddi_prop_op(dev_t, dev_info_t* dip, ddi_prop_op_t prop_op, int mod_flags, char* name, caddr_t valuep,
                int* lengthp) {
    sim::record_call("ddi_prop_op");
    constexpr int DDI_PROP_NOT_FOUND = 1;
    constexpr int DDI_PROP_BUF_TOO_SMALL = 2;
    for (const sim::Node* n = dip->node; n != nullptr; n = (mod_flags & DDI_PROP_DONTPASS) ? nullptr : n->parent) {
        const sim::Property* p = n->find(name);
        if (p == nullptr)
            continue;
        int len = static_cast<int>(p->value.size());
        if (prop_op == PROP_LEN_AND_VAL_BUF) {
            if (*lengthp < len) {
                *lengthp = len;
                return DDI_PROP_BUF_TOO_SMALL;
            }
            std::memcpy(valuep, p->value.data(), p->value.size());
        } else if (prop_op == PROP_LEN_AND_VAL_ALLOC) {
            auto* copy = static_cast<char*>(kmem_zalloc(p->value.size() + 1, KM_SLEEP));
            if (copy == nullptr)
                return DDI_PROP_NOT_FOUND;
            std::memcpy(copy, p->value.data(), p->value.size());
            *reinterpret_cast<caddr_t*>(valuep) = copy;
        }
        *lengthp = len;
        return DDI_SUCCESS;
    }
    return DDI_PROP_NOT_FOUND;
}

int ddi_segmap(dev_t dev, off_t off, as*, caddr_t* addrp, off_t len, uint_t prot, uint_t, uint_t, cred_t*) {
    sim::record_call("ddi_segmap");
    sim::Kernel& k = sim::kernel();
    if (!k.loaded || len <= 0)
        return kerr::inval;
    std::size_t pages = (static_cast<std::size_t>(len) + PAGEOFFSET) >> PAGESHIFT;
    // Every page must map before the mapping exists.
    for (std::size_t p = 0; p < pages; ++p) {
        off_t page_off = static_cast<off_t>(off + static_cast<off_t>(p * PAGESIZE));
        if (k.ops->devo_cb_ops->cb_mmap(dev, page_off, static_cast<int>(prot)) == -1)
            return kerr::nxio;
    }
    std::size_t bytes = pages * PAGESIZE;
    unsigned char* base = sim::reserve_address_range(bytes);
    if (base == nullptr)
        return kerr::nomem;
    auto seg = std::make_unique<sim::Segment>(dev, off, pages, prot);
    sim::map_window(base, bytes, seg.get());
    k.new_segment = std::move(seg);
    k.new_segment_base = base;
    k.new_segment_len = bytes;
    *addrp = reinterpret_cast<caddr_t>(base);
    return 0;
}

int ddi_get_instance(dev_info_t* dip) {
    sim::record_call("ddi_get_instance");
    return dip->instance;
}

int ddi_getprop(dev_t, dev_info_t* dip, int flags, const char* name, int defvalue) {
    sim::record_call("ddi_getprop");
    for (const sim::Node* n = dip->node; n != nullptr; n = (flags & DDI_PROP_DONTPASS) ? nullptr : n->parent) {
        const sim::Property* p = n->find(name);
        if (p == nullptr)
            continue;
        if (p->value.size() != sizeof(int))
            return defvalue;
        int v;
        std::memcpy(&v, p->value.data(), sizeof v);
        return v;
    }
    return defvalue;
}

int ddi_create_minor_node(dev_info_t* dip, const char* name, int spec_type, minor_t minor_num, const char*,
                          int) {
    sim::record_call("ddi_create_minor_node");
    sim::Kernel& k = sim::kernel();
    if (k.machine->kernel_faults.minor_node_fails || spec_type != S_IFCHR || name == nullptr || *name == '\0')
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

void ddi_report_dev(dev_info_t* dip) {
    sim::record_call("ddi_report_dev");
    // Announced in the system log only, as the host does.
    cmn_err(CE_CONT, "!quarlet%d is %s\n", dip->instance, sim::node_path(dip->node).c_str());
}

int ddi_dev_nregs(dev_info_t* dip, int* resultp) {
    sim::record_call("ddi_dev_nregs");
    if (dip->node->regs.empty())
        return DDI_FAILURE;
    *resultp = static_cast<int>(dip->node->regs.size());
    return DDI_SUCCESS;
}

int ddi_dev_regsize(dev_info_t* dip, uint_t rnumber, off_t* resultp) {
    sim::record_call("ddi_dev_regsize");
    if (rnumber >= dip->node->regs.size() || dip->node->regs[rnumber].size_unknown)
        return DDI_FAILURE;
    *resultp = static_cast<off_t>(dip->node->regs[rnumber].size);
    return DDI_SUCCESS;
}

int ddi_map_regs(dev_info_t* dip, uint_t rnumber, caddr_t* kaddrp, off_t offset, off_t len) {
    sim::record_call("ddi_map_regs");
    if (rnumber >= dip->node->regs.size())
        return DDI_FAILURE;
    const sim::RegSet& r = dip->node->regs[rnumber];
    if (r.unmappable || offset < 0 || len < 0)
        return DDI_FAILURE;
    std::uint64_t length = len == 0 ? r.size - static_cast<std::uint64_t>(offset) : static_cast<std::uint64_t>(len);
    if (static_cast<std::uint64_t>(offset) + length > r.size || length == 0)
        return DDI_FAILURE;
    caddr_t kva = sim::kernel_map(r.phys + static_cast<std::uint64_t>(offset), length, rnumber, offset, len);
    if (kva == nullptr)
        return DDI_FAILURE;
    *kaddrp = kva;
    return DDI_SUCCESS;
}

void ddi_unmap_regs(dev_info_t*, uint_t rnumber, caddr_t* kaddrp, off_t offset, off_t len) {
    sim::record_call("ddi_unmap_regs");
    if (sim::kernel_unmap(*kaddrp, rnumber, offset, len))
        *kaddrp = nullptr;
}

int drv_priv(cred_t* credp) {
    sim::record_call("drv_priv");
    return credp != nullptr && credp->uid == 0 ? 0 : kerr::perm;
}

} // namespace ddi
