// The simulated kernel's module loader: the driver's module entries, its
// data renewed at every load as a loader copies a module file's sections,
// and the framework's side of mod_install, mod_remove and mod_info.
#include "sim/kernel/kernel.h"
#include "sim/kernel/kernel_internal.h"

#include <cstddef>
#include <vector>

// The driver's module entries, found as a module loader finds them: by the
// names the symbol map binds them to (platform/ddi.h declares them so). Weak,
// so that a simulator linked without the driver boots a kernel without it.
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

struct mod_ops {
    const char* kind;
};
mod_ops mod_driverops{"device driver"};

} // namespace ddi

namespace sim {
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

// The driver's initialised data as linked, taken at the first load: the
// loader's own copy of the module file, the one thing that outlives a
// running machine, since the driver's data is the process's and a later
// machine loads the same module afresh.
struct ModuleFile {
    std::vector<char> initial;
    bool taken = false;
};
ModuleFile module_file;

// Gives the driver its data as the module file holds it, as a module loader
// does at every load: the initialised data as it was before the first load,
// the bss zero-filled.
void renew_module_data() {
    std::vector<char>& initial = module_file.initial;
    bool& taken = module_file.taken;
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

bool driver_linked() {
    return &_init != nullptr;
}

bool module_loaded() {
    return running_kernel().framework.loaded;
}

int load_module() {
    Framework& k = running_kernel().framework;
    if (k.loaded || !driver_linked())
        return ddi::kerr::busy;
    renew_module_data();
    int error = _init();
    if (error != 0)
        return error;
    attach_all(k);
    return 0;
}

int unload_module() {
    Framework& k = running_kernel().framework;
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
    Framework& k = running_kernel().framework;
    return k.loaded ? k.ops : nullptr;
}

ddi::major_t driver_major() {
    return QUARLET_MAJOR;
}

} // namespace sim

// The framework's side of the module entries.
namespace ddi {

int mod_install(modlinkage* linkage) {
    sim::record_call("mod_install");
    sim::Framework& k = sim::running_kernel().framework;
    if (int error = sim::running_kernel().machine.kernel_faults.mod_install_error; error != 0)
        return error;
    if (k.loaded || linkage == nullptr || linkage->ml_rev != MODREV_1 || linkage->ml_linkage[0] == nullptr)
        return kerr::inval;
    auto* drv = static_cast<modldrv*>(linkage->ml_linkage[0]);
    if (drv->drv_modops != &mod_driverops || drv->drv_dev_ops == nullptr || drv->drv_dev_ops->devo_rev != DEVO_REV ||
        drv->drv_dev_ops->devo_cb_ops == nullptr)
        return kerr::inval;
    k.linkage = linkage;
    k.ops = drv->drv_dev_ops;
    k.loaded = true;
    return 0;
}

int mod_remove(modlinkage* linkage) {
    sim::record_call("mod_remove");
    sim::Framework& k = sim::running_kernel().framework;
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

} // namespace ddi
