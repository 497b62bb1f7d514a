// The simulated kernel's boot and halt, and its device framework: one
// instance per "quarlet" node, their attach and detach, and the process's
// credentials as the driver's entries receive them.
#include "sim/kernel/kernel.h"
#include "sim/kernel/kernel_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace sim {
namespace {

// The running machine's kernel, while it is there.
constinit Kernel* booted = nullptr;

// Adds the "quarlet" nodes below n (n itself unless the root) to out, in tree order.
void collect_quarlet_nodes(const Node* n, std::vector<const Node*>& out) {
    if (n == nullptr)
        return;
    if (n->parent != nullptr && n->name() == "quarlet")
        out.push_back(n);
    for (auto& c : n->children)
        collect_quarlet_nodes(c.get(), out);
}

// The node of an instance; null for a number the kernel has none of.
ddi::dev_info* instance_checked(int instance) {
    Framework& k = running_kernel().framework;
    if (instance < 0 || static_cast<std::size_t>(instance) >= k.instances.size())
        return nullptr;
    return k.instances[static_cast<std::size_t>(instance)].get();
}

} // namespace

void no_machine_running() {
    std::fputs("kelvane-sim: no machine is running (sim::boot)\n", stderr);
    std::abort();
}

Kernel& running_kernel() {
    if (booted == nullptr) [[unlikely]]
        no_machine_running();
    return *booted;
}

Kernel::Kernel(const Machine& m, const DeviceTree& tree, Nvram& nvram, ClientInterface& service, Forth& forth)
    : machine(m), stats(m), console(m.folder), request_faults(m), promif(service, forth),
      openprom(make_openprom_device(m, tree, nvram, request_faults)), framework(m, files) {
    files.set(OPENPROM_PATH, openprom.get());
    booted = this;
}

Kernel::~Kernel() {
    booted = nullptr;
}

Framework::Framework(const Machine& m, DeviceFiles& f) : machine(m), files(f) {
    std::vector<const Node*> nodes;
    collect_quarlet_nodes(m.root.get(), nodes);
    for (const Node* n : nodes) {
        auto dip = std::make_unique<ddi::dev_info>();
        dip->node = n;
        dip->instance = static_cast<int>(instances.size());
        instances.push_back(std::move(dip));
    }
}

ddi::cred* Framework::caller_credentials() {
    credentials.uid = machine.uid;
    return &credentials;
}

void kernel_panic(const char* why) {
    std::fprintf(stderr, "kelvane-sim: panic: %s\n", why);
    std::abort();
}

void remove_minors(Framework& k, ddi::dev_info* dip) {
    for (auto& m : dip->minors)
        k.files.set(m.path, nullptr);
    dip->minors.clear();
}

void attach_all(Framework& k) {
    for (auto& dip : k.instances) {
        if (dip->attached)
            continue;
        if (k.ops->devo_identify(dip.get()) != ddi::DDI_SUCCESS)
            continue;
        dip->attached = k.ops->devo_attach(dip.get(), ddi::DDI_ATTACH) == ddi::DDI_SUCCESS;
    }
}

bool detach_all(Framework& k) {
    bool all = true;
    for (auto& dip : k.instances) {
        if (!dip->attached)
            continue;
        if (k.ops->devo_detach(dip.get(), ddi::DDI_DETACH) == ddi::DDI_SUCCESS) {
            dip->attached = false;
            remove_minors(k, dip.get());
        } else {
            all = false;
        }
    }
    return all;
}

void start_kernel(Kernel&) {
    if (driver_linked())
        load_module();
}

void stop_kernel(Kernel& kernel) {
    Framework& k = kernel.framework;
    if (k.loaded) {
        // The machine goes down: open devices and mappings stay with the
        // process, whose teardown will find the kernel stopped.
        k.opens.clear();
        k.running = false;
        detach_all(k);
        unload_module();
    }
    k.running = false;
    for (auto& dip : k.instances)
        remove_minors(k, dip.get());
}

int OpenFile::ioctl(int, void*) {
    errno = ENOTTY;
    return -1;
}

void* OpenFile::mmap(ddi::as&, std::size_t, int, std::int64_t) {
    errno = ENODEV;
    return nullptr;
}

int instance_count() {
    return static_cast<int>(running_kernel().framework.instances.size());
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
    Framework& k = running_kernel().framework;
    ddi::dev_info* dip = instance_checked(instance);
    if (dip == nullptr || !k.loaded)
        return ddi::DDI_FAILURE;
    int r = k.ops->devo_detach(dip, cmd);
    if (r == ddi::DDI_SUCCESS && cmd == ddi::DDI_DETACH)
        dip->attached = false;
    return r;
}

int attach_instance(int instance, ddi::ddi_attach_cmd_t cmd) {
    Framework& k = running_kernel().framework;
    ddi::dev_info* dip = instance_checked(instance);
    if (dip == nullptr || !k.loaded)
        return ddi::DDI_FAILURE;
    int r = k.ops->devo_attach(dip, cmd);
    if (r == ddi::DDI_SUCCESS && cmd == ddi::DDI_ATTACH)
        dip->attached = true;
    return r;
}

ddi::cred_t* process_cred() {
    return running_kernel().framework.caller_credentials();
}

} // namespace sim
