// quarlet: the flash PROM driver of the system boards. It attaches to every
// board's "quarlet" node, gives each board one character device named by the
// board number, lets one privileged process at a time map the PROM page by
// page, and answers PROMGETDEFAULT from the boot firmware.
//
// Freestanding kernel code: nothing but the platform layer. Everything has C
// names: the module entries are global, the rest is local to the module.
#include "hardware/board_device.h"
#include "platform/ddi.h"
#include "platform/promif.h"
#include "platform/quarlet.h"

using namespace ddi;

// Local objects keep their C names in the symbol table too.
#define QUARLET_CNAME(name) __asm__(#name)

extern "C" {

// Register sets a record can hold; sets above are not mappable.
static constexpr int QUARLET_MAXREGS = 16;

// One attached board.
struct flash_state {
    int32_t nregs;                   // register sets recorded, 1 to 16
    pfn_t reg_pfn[QUARLET_MAXREGS];  // page frame of each set's first byte
    off_t reg_size[QUARLET_MAXREGS]; // each set's size as the host reports it
    dev_info_t* dip;                 // the attached node
    int32_t opened;                  // 1 while the device is open; under flash_lock
};

// The request buffer of PROMGETDEFAULT, as the program lays it out.
static_assert(PROMGETDEFAULT == 0x4601);
static_assert(sizeof(int32_t) == 4);
static_assert(offsetof(OpromBuffer, size) == 0);
static_assert(offsetof(OpromBuffer, data) == 4);
static_assert(sizeof(OpromBuffer) == 4 + OPROMMAXPARAM);
static_assert(OPROMMAXPARAM == 0x8000);

// Mapping offsets: register set in bits 31..28, byte offset in bits 27..0.
static_assert(QUARLET_REGSET_SHIFT == 28 && QUARLET_OFFSET_MASK == 0x0FFFFFFF);
static_assert(QUARLET_MAXREGS == 1 << (32 - QUARLET_REGSET_SHIFT));

// The firmware service that answers default values directly.
static constexpr char CONFIG_DEFAULT_SERVICE[] QUARLET_CNAME(CONFIG_DEFAULT_SERVICE) = "VORQ,config-default";

// The fallback for firmware without that service. Entered with ( 0 name C B A )
// A on top; stores the not-found flag into C, the length into B and the value
// address into A, and leaves the 0.
static constexpr char flash_forth_text[] QUARLET_CNAME(flash_forth_text) =
    " >r >r >r   cscount ['] options $vfind if     >r r@ >body unaligned-l@ h# 8000.0000 and 0= if       r@ 5 "
    "perform-action r> 3 perform-action false     else       r> drop 0 0 true     then   else     true   then "
    " r> x! r> x! r> x! ";
static_assert(sizeof(flash_forth_text) - 1 == 229, "the firmware text is exactly 229 characters");

static void* flash_state_head QUARLET_CNAME(flash_state_head); // soft-state anchor: one flash_state per instance
static kmutex_t flash_lock QUARLET_CNAME(flash_lock);          // guards every instance's opened

// Whether the firmware was asked for the service, and its answer. The answer
// is stored before the flag, so whoever sees the flag sees the answer.
static int32_t config_default_probed QUARLET_CNAME(config_default_probed);
static int32_t config_default_present QUARLET_CNAME(config_default_present);

// The record of a device number's minor number, or null.
static flash_state* state_of(dev_t dev) {
    return static_cast<flash_state*>(ddi_get_soft_state(flash_state_head, static_cast<int>(getminor(dev))));
}

// The board number that names the node's device: "board#", or "qpt-portid"
// where "board#" is missing or -1, as the update program forms
// its device file (hardware/board_device.h); 0 when neither names one.
static int board_number(dev_info_t* dip) {
    int board = ddi_getprop(DDI_DEV_T_ANY, dip, DDI_PROP_CANSLEEP, "board#", -1);
    if (board == -1)
        board = ddi_getprop(DDI_DEV_T_ANY, dip, DDI_PROP_CANSLEEP, "qpt-portid", -1);
    return board == -1 ? 0 : board;
}

// Identifies every node offered.
static int flash_identify(dev_info_t*) {
    return DDI_SUCCESS;
}

// Undoes a failing attach after its minor node was made: node first, record last.
static int flash_attach_fail(dev_info_t* dip, int instance) {
    ddi_remove_minor_node(dip, nullptr);
    ddi_soft_state_free(flash_state_head, instance);
    return DDI_FAILURE;
}

// Attaches (command 0) or resumes (command 1) an instance; 0 or -1.
static int flash_attach(dev_info_t* dip, ddi_attach_cmd_t cmd) {
    if (cmd == DDI_RESUME)
        return DDI_SUCCESS;
    if (cmd != DDI_ATTACH)
        return DDI_FAILURE;

    int instance = ddi_get_instance(dip);
    if (ddi_soft_state_zalloc(flash_state_head, instance) != DDI_SUCCESS)
        return DDI_FAILURE;
    flash_state* sp = static_cast<flash_state*>(ddi_get_soft_state(flash_state_head, instance));
    if (sp == nullptr) {
        ddi_soft_state_free(flash_state_head, instance);
        return DDI_FAILURE;
    }

    char name[16]; // at most eight hexadecimal digits and the NUL
    sprintf(name, BOARD_MINOR_NAME_FORMAT, static_cast<unsigned>(board_number(dip)));
    if (ddi_create_minor_node(dip, name, S_IFCHR, static_cast<minor_t>(instance), nullptr, 0) == DDI_FAILURE) {
        // Most likely a second board of the same number: say which instance lost.
        cmn_err(CE_WARN, "quarlet%d, cannot create minor node %s\n", instance, name);
        return flash_attach_fail(dip, instance);
    }

    int nregs = 0; // a node the host reports nothing for has no set
    (void)ddi_dev_nregs(dip, &nregs);
    if (nregs > QUARLET_MAXREGS) {
        cmn_err(CE_NOTE, "quarlet%d, mmap access limited.\n", instance);
        cmn_err(CE_NOTE, "quarlet%d, nregs (%d) > limit (%d)\n", instance, nregs, QUARLET_MAXREGS);
        nregs = QUARLET_MAXREGS;
    }
    if (nregs <= 0) {
        cmn_err(CE_NOTE, "quarlet%d, no reg entries to mmap!\n", instance);
        return flash_attach_fail(dip, instance);
    }

    sp->dip = dip;
    sp->nregs = nregs;
    for (int i = 0; i < nregs; ++i) {
        caddr_t kaddr = nullptr;
        if (ddi_map_regs(dip, static_cast<uint_t>(i), &kaddr, 0, 1) != DDI_SUCCESS) {
            cmn_err(CE_WARN, "flash_attach%d: mmap %d failed\n", instance, i);
            return flash_attach_fail(dip, instance);
        }
        pfn_t pfn = hat_getkpfnum(kaddr);
        // A size the host cannot report stays 0, so no offset of that set maps.
        (void)ddi_dev_regsize(dip, static_cast<uint_t>(i), &sp->reg_size[i]);
        ddi_unmap_regs(dip, static_cast<uint_t>(i), &kaddr, 0, 1);
        // No frame behind the mapping: recording the invalid answer would map
        // low physical memory in its place, so the set fails like a mapping.
        if (pfn == PFN_INVALID) {
            cmn_err(CE_WARN, "flash_attach%d: mmap %d failed\n", instance, i);
            return flash_attach_fail(dip, instance);
        }
        sp->reg_pfn[i] = pfn;
    }

    ddi_report_dev(dip);
    return DDI_SUCCESS;
}

// Detaches (command 0) or suspends (command 1) an instance; 0 or -1.
static int flash_detach(dev_info_t* dip, ddi_detach_cmd_t cmd) {
    if (cmd == DDI_SUSPEND)
        return DDI_SUCCESS;
    if (cmd != DDI_DETACH)
        return DDI_FAILURE;
    int instance = ddi_get_instance(dip);
    ddi_remove_minor_node(dip, nullptr);
    ddi_soft_state_free(flash_state_head, instance);
    return DDI_SUCCESS;
}

// Turns a device number (arg) into its node (command 0) or instance (command 1).
static int flash_info(dev_info_t*, ddi_info_cmd_t cmd, void* arg, void** result) {
    dev_t dev = reinterpret_cast<dev_t>(arg);
    if (cmd == DDI_INFO_DEVT2DEVINFO) {
        flash_state* sp = state_of(dev);
        if (sp == nullptr)
            return DDI_FAILURE;
        *result = sp->dip;
        return DDI_SUCCESS;
    }
    if (cmd == DDI_INFO_DEVT2INSTANCE) {
        *result = reinterpret_cast<void*>(static_cast<uintptr_t>(getminor(dev)));
        return DDI_SUCCESS;
    }
    return DDI_FAILURE;
}

// Admits one superuser opener per board; an error number, 0 on success.
static int flash_open(dev_t* devp, int, int otyp, cred_t* credp) {
    if (otyp != OTYP_CHR)
        return EINVAL;
    flash_state* sp = state_of(*devp);
    if (sp == nullptr)
        return ENXIO;
    int error = drv_priv(credp);
    if (error != 0)
        return error;
    mutex_enter(&flash_lock);
    if (sp->opened != 0) {
        mutex_exit(&flash_lock);
        return EAGAIN;
    }
    sp->opened = 1;
    mutex_exit(&flash_lock);
    return 0;
}

// Last close of a board's device: frees it for the next opener; 0.
static int flash_close(dev_t dev, int, int, cred_t*) {
    flash_state* sp = state_of(dev);
    if (sp == nullptr) // nothing of ours to clear
        return 0;
    mutex_enter(&flash_lock);
    sp->opened = 0;
    mutex_exit(&flash_lock);
    return 0;
}

// The page frame of the byte a mapping offset addresses, or -1.
static int flash_mmap(dev_t dev, off_t off, int) {
    flash_state* sp = state_of(dev);
    if (sp == nullptr)
        return -1;
    int minor = static_cast<int>(getminor(dev));
    uint32_t offset = static_cast<uint32_t>(off); // higher bits take no part
    int r = static_cast<int>(offset >> QUARLET_REGSET_SHIFT);
    if (r >= sp->nregs) {
        cmn_err(CE_CONT, "quarlet%d mmap offset %x (%d) >= nregs %d\n", minor, offset, r, sp->nregs);
        return -1;
    }
    uint32_t b = offset & QUARLET_OFFSET_MASK;
    if (static_cast<off_t>(b) >= sp->reg_size[r]) {
        cmn_err(CE_CONT, "quarlet%d slot offset %x (%x) >= reg size %x\n", minor, offset, b,
                static_cast<uint32_t>(sp->reg_size[r]));
        return -1;
    }
    return static_cast<int>(sp->reg_pfn[r] + btop(b));
}

// Asks the firmware for a variable's default: its bytes, their number and a
// flag nonzero when there is none; 0.
static int get_default(char* name, caddr_t* valuep, int* lenp, int* notfoundp) {
    if (__atomic_load_n(&config_default_probed, __ATOMIC_ACQUIRE) == 0) {
        __atomic_store_n(&config_default_present, prom_test(CONFIG_DEFAULT_SERVICE) == 0 ? 1 : 0, __ATOMIC_RELAXED);
        __atomic_store_n(&config_default_probed, 1, __ATOMIC_RELEASE);
    }

    if (__atomic_load_n(&config_default_present, __ATOMIC_RELAXED) != 0) {
        // Service name, 1 argument, 3 results, the name, then the results,
        // preset so that a call that writes none reads as "no default".
        alignas(8) prom_cell_t ci[7];
        ci[0] = static_cast<prom_cell_t>(reinterpret_cast<uintptr_t>(CONFIG_DEFAULT_SERVICE));
        ci[1] = 1;
        ci[2] = 3;
        ci[3] = static_cast<prom_cell_t>(reinterpret_cast<uintptr_t>(name));
        ci[4] = static_cast<prom_cell_t>(-1);
        ci[5] = static_cast<prom_cell_t>(-1);
        ci[6] = static_cast<prom_cell_t>(-1);
        if (promif_preprom != nullptr)
            promif_preprom();
        (void)p1275_sparc_cif_handler(ci);
        if (promif_postprom != nullptr)
            promif_postprom();
        *valuep = reinterpret_cast<caddr_t>(static_cast<uintptr_t>(ci[4]));
        *lenp = static_cast<int>(static_cast<uint32_t>(ci[5]));
        *notfoundp = static_cast<int>(static_cast<uint32_t>(ci[6]));
        return 0;
    }

    // Preset like the service's results: an interpretation that aborts
    // before its stores reads as "no default", not as an empty one.
    alignas(8) prom_cell_t a = static_cast<prom_cell_t>(-1);
    alignas(8) prom_cell_t b = static_cast<prom_cell_t>(-1);
    alignas(8) prom_cell_t c = static_cast<prom_cell_t>(-1);
    prom_interpret(flash_forth_text, reinterpret_cast<uintptr_t>(&a), reinterpret_cast<uintptr_t>(&b),
                   reinterpret_cast<uintptr_t>(&c), reinterpret_cast<uintptr_t>(name), 0);
    *valuep = reinterpret_cast<caddr_t>(static_cast<uintptr_t>(a));
    *lenp = static_cast<int>(static_cast<uint32_t>(b));
    *notfoundp = static_cast<int>(static_cast<uint32_t>(c));
    return 0;
}

// PROMGETDEFAULT: the default value of the variable named in the caller's
// OpromBuffer; an error number, 0 on success.
static int flash_ioctl(dev_t, int cmd, intptr_t arg, int, cred_t*, int* rvalp) {
    if (cmd != PROMGETDEFAULT)
        return EINVAL;
    // The caller's buffer: never touched but through the user-copy routines.
    char* ubuf = reinterpret_cast<char*>(arg);
    char* uarea = ubuf + offsetof(OpromBuffer, data);

    int32_t size;
    if (copyin(ubuf, &size, sizeof size) != 0)
        return EFAULT;
    if (size <= 0 || size > OPROMMAXPARAM)
        return EINVAL;
    size_t capacity = static_cast<size_t>(size);

    char* name = static_cast<char*>(kmem_zalloc(capacity + 1, KM_SLEEP));
    if (name == nullptr)
        return EAGAIN;
    size_t copied = 0;
    int error = copyinstr(uarea, name, capacity, &copied);
    if (error != 0) {
        kmem_free(name, capacity + 1);
        return error;
    }
    if (strcmp(name, "name") == 0) {
        kmem_free(name, capacity + 1);
        return EINVAL;
    }

    caddr_t value = nullptr;
    int length = 0;
    int notfound = 0;
    (void)get_default(name, &value, &length, &notfound);
    kmem_free(name, capacity + 1);

    // A negative length is no answer the firmware can mean: no default.
    if (notfound != 0 || length < 0) {
        int32_t none = -1;
        if (copyout(&none, ubuf, sizeof none) != 0)
            return EFAULT;
        *rvalp = 0;
        return 0;
    }

    // A garbage length must neither make the sleeping allocation wait for
    // memory that never comes nor copy past what any answer can hold.
    size_t vlen = static_cast<size_t>(length > OPROMMAXPARAM ? OPROMMAXPARAM : length);
    char* copy = static_cast<char*>(kmem_zalloc(vlen + 1, KM_SLEEP));
    if (copy == nullptr)
        return EAGAIN;
    bcopy(value, copy, vlen);
    int32_t answer = static_cast<int32_t>(strlen(copy)); // cut at an embedded NUL
    if (copyout(&answer, ubuf, sizeof answer) != 0) {
        kmem_free(copy, vlen + 1);
        return EFAULT;
    }
    error = copyoutstr(copy, uarea, capacity, &copied);
    kmem_free(copy, vlen + 1);
    if (error != 0)
        return error;
    *rvalp = 0;
    return 0;
}

static cb_ops flash_cb_ops QUARLET_CNAME(flash_cb_ops) = {
    .cb_open = flash_open,
    .cb_close = flash_close,
    .cb_strategy = nodev,
    .cb_print = nodev,
    .cb_dump = nodev,
    .cb_read = nodev,
    .cb_write = nodev,
    .cb_ioctl = flash_ioctl,
    .cb_devmap = nodev,
    .cb_mmap = flash_mmap,
    .cb_segmap = ddi_segmap,
    .cb_chpoll = nochpoll,
    .cb_prop_op = ddi_prop_op,
    .cb_str = nullptr,
    .cb_flag = D_MP,
    .cb_rev = 0,
    .cb_aread = nullptr,
    .cb_awrite = nullptr,
};

static dev_ops flash_ops QUARLET_CNAME(flash_ops) = {
    .devo_rev = DEVO_REV,
    .devo_refcnt = 0,
    .devo_getinfo = flash_info,
    .devo_identify = flash_identify,
    .devo_probe = nulldev,
    .devo_attach = flash_attach,
    .devo_detach = flash_detach,
    .devo_reset = nodev,
    .devo_cb_ops = &flash_cb_ops,
    .devo_bus_ops = nullptr,
    .devo_power = nullptr,
};

// The names of these two are also the types' (ddi::), so they are used as
// ::modldrv and ::modlinkage, which name the objects alone.
static ddi::modldrv modldrv QUARLET_CNAME(modldrv) = {
    .drv_modops = &mod_driverops,
    .drv_linkinfo = "quarlet driver",
    .drv_dev_ops = &flash_ops,
};

// The module's one linkage, the driver's; the rest of the list is null.
static ddi::modlinkage modlinkage QUARLET_CNAME(modlinkage) = {
    .ml_rev = MODREV_1,
    .ml_linkage = {&::modldrv},
};

int _init(void) {
    int error = ddi_soft_state_init(&flash_state_head, sizeof(flash_state), 1);
    if (error != 0)
        return error;
    // The mutex exists before the module does, so no open can find it unmade.
    mutex_init(&flash_lock, "quarlet", MUTEX_DRIVER, nullptr);
    error = mod_install(&::modlinkage);
    if (error != 0) {
        mutex_destroy(&flash_lock);
        ddi_soft_state_fini(&flash_state_head);
        return error;
    }
    return 0;
}

int _fini(void) {
    int error = mod_remove(&::modlinkage);
    if (error != 0)
        return error;
    ddi_soft_state_fini(&flash_state_head);
    mutex_destroy(&flash_lock);
    return 0;
}

int _info(modinfo* modinfop) {
    return mod_info(&::modlinkage, modinfop);
}

} // extern "C"
