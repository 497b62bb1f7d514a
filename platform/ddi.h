// The kernel's driver interface (DDI/DKI) as the quarlet driver uses it:
// module linkage, entry-point tables, soft state, properties, minor nodes,
// register sets and page frames, credentials, user copy, kernel memory,
// mutexes, console messages and the kernel's string routines.
//
// The driver is freestanding: this header needs nothing of a C or C++ library
// beyond the compiler's own <stdint.h>, <stddef.h> and <stdarg.h>. In C++ it
// all lives in namespace ddi, because many of the kernel's names (strcmp,
// sprintf, bcopy, EINVAL ...) are also the build host's C library's; in the
// object file every kernel service is its C name (C linkage), as the
// kernel's module loader resolves it.
//
// Symbols: the driver references each service by its C name. The simulated
// kernel shares a process with the build host's C library and C runtime, so
// it defines each service under the name "simk_" + the C name instead
// (KELVANE_SIMULATED_KERNEL), and the driver's object is bound to those names
// by a symbol map, as a module loader binds a module. The names declared here
// and in platform/promif.h with KELVANE_KSYM are the one list of them: the
// build makes the map from them (driver/CMakeLists.txt), the module entries
// at the end of this header included.
//
// The build's kernel is 64-bit when pointers are 64 bits wide and 32-bit
// otherwise; the two differ in the width of pointers, longs (so of dev_t and
// pfn_t) and of off_t, in the words of the mutex (one or two, 8 bytes
// either way), and in the length of the module linkage list.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef KELVANE_SIMULATED_KERNEL
#define KELVANE_KSYM(name) __asm__("simk_" #name)
#else
#define KELVANE_KSYM(name) __asm__(#name)
#endif

namespace ddi {

#if __SIZEOF_POINTER__ == 8
inline constexpr bool KERNEL64 = true;
using off_t = int64_t; // the kernel's file-offset type
#else
inline constexpr bool KERNEL64 = false;
using off_t = int32_t;
#endif

using uint_t = unsigned int;
using ulong_t = unsigned long;
using caddr_t = char*;
using daddr_t = long;
using offset_t = int64_t;
using dev_t = unsigned long;
using major_t = uint32_t;
using minor_t = uint32_t;
using pfn_t = ulong_t; // a page frame number, long-sized as in the kernel

// The kernel's words are long- and pointer-wide: 64 bits in the 64-bit
// kernel, 32 in the 32-bit one (ILP32 and LP64).
static_assert(sizeof(ulong_t) == (KERNEL64 ? 8 : 4) && sizeof(void*) == sizeof(ulong_t));
static_assert(sizeof(off_t) == sizeof(ulong_t), "the kernel's offset type is pointer-wide");
static_assert(sizeof(dev_t) == sizeof(ulong_t) && sizeof(daddr_t) == sizeof(ulong_t));
static_assert(sizeof(pfn_t) == sizeof(ulong_t), "a page frame number is long-sized");
static_assert(sizeof(offset_t) == 8 && sizeof(uint_t) == 4 && sizeof(major_t) == 4 && sizeof(minor_t) == 4);

// Kernel error numbers, SVR4 numbering (not the build host's). The host's
// <errno.h> may already have defined these names as macros in a simulator
// source, so they are declared with the macros set aside.
#pragma push_macro("EPERM")
#pragma push_macro("EIO")
#pragma push_macro("ENXIO")
#pragma push_macro("EAGAIN")
#pragma push_macro("ENOMEM")
#pragma push_macro("EFAULT")
#pragma push_macro("EBUSY")
#pragma push_macro("ENODEV")
#pragma push_macro("EINVAL")
#pragma push_macro("ENOTTY")
#pragma push_macro("ENAMETOOLONG")
#undef EPERM
#undef EIO
#undef ENXIO
#undef EAGAIN
#undef ENOMEM
#undef EFAULT
#undef EBUSY
#undef ENODEV
#undef EINVAL
#undef ENOTTY
#undef ENAMETOOLONG
inline constexpr int EPERM = 1;
inline constexpr int EIO = 5;
inline constexpr int ENXIO = 6;
inline constexpr int EAGAIN = 11;
inline constexpr int ENOMEM = 12;
inline constexpr int EFAULT = 14;
inline constexpr int EBUSY = 16;
inline constexpr int ENODEV = 19;
inline constexpr int EINVAL = 22;
inline constexpr int ENOTTY = 25;
inline constexpr int ENAMETOOLONG = 78;
// The same numbers under names that no host macro can meet, for the
// simulator, whose sources see the build host's <errno.h> as well.
namespace kerr {
inline constexpr int perm = EPERM, io = EIO, nxio = ENXIO, again = EAGAIN, nomem = ENOMEM, fault = EFAULT, busy = EBUSY,
                     nodev = ENODEV, inval = EINVAL, notty = ENOTTY, nametoolong = ENAMETOOLONG;
} // namespace kerr
#pragma pop_macro("ENAMETOOLONG")
#pragma pop_macro("ENOTTY")
#pragma pop_macro("EINVAL")
#pragma pop_macro("ENODEV")
#pragma pop_macro("EBUSY")
#pragma pop_macro("EFAULT")
#pragma pop_macro("ENOMEM")
#pragma pop_macro("EAGAIN")
#pragma pop_macro("ENXIO")
#pragma pop_macro("EIO")
#pragma pop_macro("EPERM")

// Opaque host objects; only the host knows what is inside.
struct dev_info;
using dev_info_t = dev_info;
struct cred;
using cred_t = cred;
struct buf;
struct uio;
struct aio_req;
struct pollhead;
struct streamtab;
struct bus_ops;
struct as;
struct modinfo;
struct mod_ops;
using devmap_cookie_t = void*;

// Device numbers: the major number above the minor bits.
#if __SIZEOF_POINTER__ == 8
inline constexpr int NBITSMINOR = 32;
#else
inline constexpr int NBITSMINOR = 18;
#endif
inline constexpr dev_t MAXMIN = (dev_t{1} << NBITSMINOR) - 1;
inline constexpr dev_t DDI_DEV_T_ANY = static_cast<dev_t>(-2);

// Pages of this platform: 8 KiB.
inline constexpr int PAGESHIFT = 13;
inline constexpr ulong_t PAGESIZE = ulong_t{1} << PAGESHIFT;
inline constexpr ulong_t PAGEOFFSET = PAGESIZE - 1;
inline constexpr pfn_t PFN_INVALID = static_cast<pfn_t>(-1);

// Results and commands of the device framework.
inline constexpr int DDI_SUCCESS = 0;
inline constexpr int DDI_FAILURE = -1;
enum ddi_attach_cmd_t : int { DDI_ATTACH = 0, DDI_RESUME = 1 };
enum ddi_detach_cmd_t : int { DDI_DETACH = 0, DDI_SUSPEND = 1 };
enum ddi_info_cmd_t : int { DDI_INFO_DEVT2DEVINFO = 0, DDI_INFO_DEVT2INSTANCE = 1 };
enum ddi_reset_cmd_t : int { DDI_RESET_FORCE = 0 };
enum ddi_prop_op_t : int { PROP_LEN = 0, PROP_LEN_AND_VAL_BUF = 1, PROP_LEN_AND_VAL_ALLOC = 2, PROP_EXISTS = 3 };

// Open types.
inline constexpr int OTYP_BLK = 0;
inline constexpr int OTYP_MNT = 1;
inline constexpr int OTYP_CHR = 2;
inline constexpr int OTYP_SWP = 3;
inline constexpr int OTYP_LYR = 4;

// File flags passed to open, close and ioctl.
inline constexpr int FREAD = 0x01;
inline constexpr int FWRITE = 0x02;

// Minor node types and property flags.
inline constexpr int S_IFCHR = 0x2000;
inline constexpr int DDI_PROP_DONTPASS = 0x0001;
inline constexpr int DDI_PROP_CANSLEEP = 0x0002;

// Character entry points, in the host's slot order.
struct cb_ops {
    int (*cb_open)(dev_t* devp, int flag, int otyp, cred_t* credp);
    int (*cb_close)(dev_t dev, int flag, int otyp, cred_t* credp);
    int (*cb_strategy)(buf* bp);
    int (*cb_print)(dev_t dev, char* str);
    int (*cb_dump)(dev_t dev, caddr_t addr, daddr_t blkno, int nblk);
    int (*cb_read)(dev_t dev, uio* uiop, cred_t* credp);
    int (*cb_write)(dev_t dev, uio* uiop, cred_t* credp);
    int (*cb_ioctl)(dev_t dev, int cmd, intptr_t arg, int mode, cred_t* credp, int* rvalp);
    int (*cb_devmap)(dev_t dev, devmap_cookie_t dhp, offset_t off, size_t len, size_t* maplen, uint_t model);
    int (*cb_mmap)(dev_t dev, off_t off, int prot);
    int (*cb_segmap)(dev_t dev, off_t off, as* asp, caddr_t* addrp, off_t len, uint_t prot, uint_t maxprot,
                     uint_t flags, cred_t* credp);
    int (*cb_chpoll)(dev_t dev, short events, int anyyet, short* reventsp, pollhead** phpp);
    int (*cb_prop_op)(dev_t dev, dev_info_t* dip, ddi_prop_op_t prop_op, int mod_flags, char* name, caddr_t valuep,
                      int* lengthp);
    streamtab* cb_str;
    int cb_flag;
    int cb_rev;
    int (*cb_aread)(dev_t dev, aio_req* aio, cred_t* credp);
    int (*cb_awrite)(dev_t dev, aio_req* aio, cred_t* credp);
};
static_assert(offsetof(cb_ops, cb_str) == 13 * sizeof(void*) && offsetof(cb_ops, cb_flag) == 14 * sizeof(void*));
static_assert(offsetof(cb_ops, cb_aread) == 14 * sizeof(void*) + 2 * sizeof(int));
static_assert(sizeof(cb_ops) == 16 * sizeof(void*) + 2 * sizeof(int));
inline constexpr int D_MP = 0x20; // may be entered concurrently on several processors

// Device operations, in the host's slot order.
struct dev_ops {
    int devo_rev;
    int devo_refcnt;
    int (*devo_getinfo)(dev_info_t* dip, ddi_info_cmd_t cmd, void* arg, void** result);
    int (*devo_identify)(dev_info_t* dip);
    int (*devo_probe)(dev_info_t* dip);
    int (*devo_attach)(dev_info_t* dip, ddi_attach_cmd_t cmd);
    int (*devo_detach)(dev_info_t* dip, ddi_detach_cmd_t cmd);
    int (*devo_reset)(dev_info_t* dip, ddi_reset_cmd_t cmd);
    cb_ops* devo_cb_ops;
    bus_ops* devo_bus_ops;
    int (*devo_power)(dev_info_t* dip, int component, int level);
};
static_assert(offsetof(dev_ops, devo_getinfo) == 2 * sizeof(int));
static_assert(sizeof(dev_ops) == 2 * sizeof(int) + 9 * sizeof(void*));
inline constexpr int DEVO_REV = 3;

// Module linkage.
struct modldrv {
    mod_ops* drv_modops;
    const char* drv_linkinfo;
    dev_ops* drv_dev_ops;
};
static_assert(sizeof(modldrv) == 3 * sizeof(void*));
#if __SIZEOF_POINTER__ == 8
inline constexpr int MODMAXLINK = 7;
#else
inline constexpr int MODMAXLINK = 4;
#endif
struct modlinkage {
    int ml_rev;
    void* ml_linkage[MODMAXLINK];
};
static_assert(offsetof(modlinkage, ml_linkage) == sizeof(void*));
static_assert(sizeof(modlinkage) == (1 + MODMAXLINK) * sizeof(void*));
inline constexpr int MODREV_1 = 1;

// Every service below has C linkage, but for nodev, whose forms all name the
// one C symbol "nodev".
extern "C" {

extern mod_ops mod_driverops KELVANE_KSYM(mod_driverops); // the module type of device drivers

int mod_install(modlinkage* linkage) KELVANE_KSYM(mod_install);
int mod_remove(modlinkage* linkage) KELVANE_KSYM(mod_remove);
int mod_info(modlinkage* linkage, modinfo* info) KELVANE_KSYM(mod_info);

} // extern "C"

// The host's standard entry points for slots a driver does not serve. nodev
// comes in one form per slot it fills, so every table entry has its type;
// each form is the kernel's one nodev.
int nodev(buf* bp) KELVANE_KSYM(nodev);
int nodev(dev_t dev, char* str) KELVANE_KSYM(nodev);
int nodev(dev_t dev, caddr_t addr, daddr_t blkno, int nblk) KELVANE_KSYM(nodev);
int nodev(dev_t dev, uio* uiop, cred_t* credp) KELVANE_KSYM(nodev);
int nodev(dev_t dev, devmap_cookie_t dhp, offset_t off, size_t len, size_t* maplen, uint_t model) KELVANE_KSYM(nodev);
int nodev(dev_info_t* dip, ddi_reset_cmd_t cmd) KELVANE_KSYM(nodev);
extern "C" {
int nulldev(dev_info_t* dip) KELVANE_KSYM(nulldev);
int nochpoll(dev_t dev, short events, int anyyet, short* reventsp, pollhead** phpp) KELVANE_KSYM(nochpoll);
int ddi_prop_op(dev_t dev, dev_info_t* dip, ddi_prop_op_t prop_op, int mod_flags, char* name, caddr_t valuep,
                int* lengthp) KELVANE_KSYM(ddi_prop_op);
// The standard segment mapper: asks the driver's mmap entry for every page.
int ddi_segmap(dev_t dev, off_t off, as* asp, caddr_t* addrp, off_t len, uint_t prot, uint_t maxprot, uint_t flags,
               cred_t* credp) KELVANE_KSYM(ddi_segmap);

// Soft state: one zero-filled item per instance.
int ddi_soft_state_init(void** state_p, size_t size, size_t n_items) KELVANE_KSYM(ddi_soft_state_init);
void ddi_soft_state_fini(void** state_p) KELVANE_KSYM(ddi_soft_state_fini);
int ddi_soft_state_zalloc(void* state, int item) KELVANE_KSYM(ddi_soft_state_zalloc);
void* ddi_get_soft_state(void* state, int item) KELVANE_KSYM(ddi_get_soft_state);
void ddi_soft_state_free(void* state, int item) KELVANE_KSYM(ddi_soft_state_free);

// Device numbers and pages: the minor number of a device number, the device
// number of a major and a minor number (the major above NBITSMINOR minor
// bits), and the whole pages in a byte count, rounded down.
minor_t getminor(dev_t dev) KELVANE_KSYM(getminor);
dev_t makedevice(major_t major, minor_t minor) KELVANE_KSYM(makedevice);
ulong_t btop(ulong_t bytes) KELVANE_KSYM(btop);

// Nodes, properties and minor nodes.
int ddi_get_instance(dev_info_t* dip) KELVANE_KSYM(ddi_get_instance);
int ddi_getprop(dev_t dev, dev_info_t* dip, int flags, const char* name, int defvalue) KELVANE_KSYM(ddi_getprop);
int ddi_create_minor_node(dev_info_t* dip, const char* name, int spec_type, minor_t minor_num, const char* node_type,
                          int flag) KELVANE_KSYM(ddi_create_minor_node);
void ddi_remove_minor_node(dev_info_t* dip, const char* name) KELVANE_KSYM(ddi_remove_minor_node);
void ddi_report_dev(dev_info_t* dip) KELVANE_KSYM(ddi_report_dev);
// The longest device path, its NUL included.
inline constexpr int MAXPATHLEN = 1024;
// Writes dip's device path, each node's name and unit address
// ("/zdv@a,0/quarlet@1e4,0"), into path (MAXPATHLEN bytes); returns path.
char* ddi_pathname(dev_info_t* dip, char* path) KELVANE_KSYM(ddi_pathname);

// Register sets and page frames.
int ddi_dev_nregs(dev_info_t* dip, int* resultp) KELVANE_KSYM(ddi_dev_nregs);
int ddi_dev_regsize(dev_info_t* dip, uint_t rnumber, off_t* resultp) KELVANE_KSYM(ddi_dev_regsize);
int ddi_map_regs(dev_info_t* dip, uint_t rnumber, caddr_t* kaddrp, off_t offset, off_t len) KELVANE_KSYM(ddi_map_regs);
void ddi_unmap_regs(dev_info_t* dip, uint_t rnumber, caddr_t* kaddrp, off_t offset, off_t len)
    KELVANE_KSYM(ddi_unmap_regs);
pfn_t hat_getkpfnum(caddr_t addr) KELVANE_KSYM(hat_getkpfnum);

// Credentials: 0 for a privileged caller, else EPERM.
int drv_priv(cred_t* credp) KELVANE_KSYM(drv_priv);

// Copies between user and kernel space: 0, EFAULT, or (strings) ENAMETOOLONG.
int copyin(const void* userbuf, void* driverbuf, size_t cn) KELVANE_KSYM(copyin);
int copyout(const void* driverbuf, void* userbuf, size_t cn) KELVANE_KSYM(copyout);
int copyinstr(const char* userbuf, char* driverbuf, size_t max, size_t* copied) KELVANE_KSYM(copyinstr);
int copyoutstr(const char* driverbuf, char* userbuf, size_t max, size_t* copied) KELVANE_KSYM(copyoutstr);

// Kernel memory.
inline constexpr int KM_SLEEP = 0;
inline constexpr int KM_NOSLEEP = 1;
void* kmem_zalloc(size_t size, int flag) KELVANE_KSYM(kmem_zalloc);
void kmem_free(void* buf, size_t size) KELVANE_KSYM(kmem_free);

// The driver mutex, opaque: 8 bytes, 8-byte aligned, in both kernels (two
// words in the 32-bit kernel, one in the 64-bit one). What it holds belongs
// to the host, whose mutex_init may write all 8 bytes, so a mutex declared
// smaller would have the kernel overwrite whatever follows it.
struct alignas(8) kmutex_t {
    void* opaque[KERNEL64 ? 1 : 2];
};
static_assert(sizeof(kmutex_t) == 8 && alignof(kmutex_t) == 8, "the kernel's mutex: 8 bytes, 8-byte aligned");
inline constexpr int MUTEX_DRIVER = 4;
void mutex_init(kmutex_t* mp, const char* name, int type, void* arg) KELVANE_KSYM(mutex_init);
void mutex_destroy(kmutex_t* mp) KELVANE_KSYM(mutex_destroy);
void mutex_enter(kmutex_t* mp) KELVANE_KSYM(mutex_enter);
void mutex_exit(kmutex_t* mp) KELVANE_KSYM(mutex_exit);

// Console messages; the host adds the level's prefix.
inline constexpr int CE_CONT = 0;
inline constexpr int CE_NOTE = 1;
inline constexpr int CE_WARN = 2;
inline constexpr int CE_PANIC = 3;
void cmn_err(int level, const char* fmt, ...) KELVANE_KSYM(cmn_err) __attribute__((format(printf, 2, 3)));

} // extern "C"

// The kernel's string and memory routines. In the simulator they share a
// process with the host C library's functions of the same names, and with C
// linkage the compiler takes both for one function (clang then insists on the
// host's exception specifications), so there they keep C++ linkage; their
// symbols are set by KELVANE_KSYM either way.
#ifndef KELVANE_SIMULATED_KERNEL
extern "C" {
#endif
int strcmp(const char* a, const char* b) KELVANE_KSYM(strcmp);
size_t strlen(const char* s) KELVANE_KSYM(strlen);
void bcopy(const void* from, void* to, size_t count) KELVANE_KSYM(bcopy);
char* sprintf(char* buf, const char* fmt, ...) KELVANE_KSYM(sprintf) __attribute__((format(printf, 2, 3)));
#ifndef KELVANE_SIMULATED_KERNEL
} // extern "C"
#endif

} // namespace ddi

// The module entries that every loadable module defines and the module
// loader calls, with C linkage: global names, the module's own. In the
// simulator they are the bound names of the driver's entries, which its
// module loader calls.
extern "C" {

// Installs the module; 0, or the error that stopped the load.
int _init(void) KELVANE_KSYM(_init);
// Removes the module; 0, or the host's refusal (the module then stays).
int _fini(void) KELVANE_KSYM(_fini);
// The module's information, as mod_info gives it.
int _info(ddi::modinfo* modinfop) KELVANE_KSYM(_info);

} // extern "C"
