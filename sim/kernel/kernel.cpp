// The simulated kernel's device framework: the kernel's boot and halt, one
// instance per "quarlet" node, their attach and detach, and the process's
// credentials as the driver's entries receive them.
#include "sim/kernel/kernel.h"
#include "sim/kernel/kernel_internal.h"

#include "sim/running_machine.h"
#include "sim/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace sim {
namespace {

// Adds the "quarlet" nodes below n (n itself unless the root) to out, in tree order.
void collect_quarlet_nodes(Node* n, std::vector<Node*>& out) {
    if (n == nullptr)
        return;
    if (n->parent != nullptr && n->name() == "quarlet")
        out.push_back(n);
    for (auto& c : n->children)
        collect_quarlet_nodes(c.get(), out);
}

// The node of an instance; null for a number the kernel has none of.
ddi::dev_info* instance_checked(int instance) {
    Kernel& k = kernel();
    if (instance < 0 || static_cast<std::size_t>(instance) >= k.instances.size())
        return nullptr;
    return k.instances[static_cast<std::size_t>(instance)].get();
}

} // namespace

// The running machine's kernel, shared with the opens that outlive it.
struct KernelPart {
    std::shared_ptr<Kernel> k;
};

void PartDeleter::operator()(KernelPart* p) const {
    delete p;
}

const std::shared_ptr<Kernel>& booted_kernel() {
    return running_machine().kernel->k;
}

Kernel& kernel() {
    return *running_machine().kernel->k;
}

void kernel_panic(const char* why) {
    std::fprintf(stderr, "kelvane-sim: panic: %s\n", why);
    std::abort();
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

Part<KernelPart> make_kernel(Machine& m) {
    auto k = std::make_shared<Kernel>();
    k->process_cred.uid = m.uid;
    std::vector<Node*> nodes;
    collect_quarlet_nodes(m.root.get(), nodes);
    for (Node* n : nodes) {
        auto dip = std::make_unique<ddi::dev_info>();
        dip->node = n;
        dip->instance = static_cast<int>(k->instances.size());
        k->instances.push_back(std::move(dip));
    }
    return Part<KernelPart>(new KernelPart{std::move(k)});
}

void start_kernel(KernelPart&) {
    if (driver_linked())
        load_module();
}

void stop_kernel(KernelPart& part) {
    Kernel& k = *part.k;
    if (k.loaded) {
        // The machine goes down: open devices and mappings stay with the
        // process, whose teardown will find the kernel gone.
        k.opens.clear();
        k.running = false;
        detach_all(k);
        unload_module();
    }
    k.running = false;
    for (auto& dip : k.instances)
        remove_minors(dip.get());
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
    k.process_cred.uid = sim::machine().uid;
    return &k.process_cred;
}

} // namespace sim
