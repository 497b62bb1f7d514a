// The kernel's side of the boot firmware's client interface, as drivers call
// it: the service test, the direct call with its pre- and post-call hooks,
// and Forth interpretation, each counted, handed to the firmware's service
// and its Forth (sim/firmware/) with kernel addresses only.
#include "platform/ddi.h"
#include "platform/promif.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/kernel_internal.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace sim {
namespace {

Promif& promif() {
    return running_kernel().promif;
}

void preprom() {
    if (promif().in_firmware)
        kernel_panic("promif_preprom entered twice");
    promif().in_firmware = true;
    ++promif().calls.preprom;
}

void postprom() {
    if (!promif().in_firmware)
        kernel_panic("promif_postprom without promif_preprom");
    promif().in_firmware = false;
    ++promif().calls.postprom;
}

// Firmware handed a user address would read or write the caller's memory
// without the kernel's user copy: the kernel's fault, ended loudly.
void check_kernel_address(std::uintptr_t a, const char* what) {
    if (is_user_address(running_kernel().views, reinterpret_cast<const void*>(a))) {
        char why[128];
        std::snprintf(why, sizeof why, "%s hands the firmware a user address (%#lx)", what,
                      static_cast<unsigned long>(a));
        kernel_panic(why);
    }
}

} // namespace

// The hooks are the kernel's own again at every boot.
Promif::Promif(ClientInterface& s, Forth& f) : service(s), forth(f) {
    ddi::promif_preprom = preprom;
    ddi::promif_postprom = postprom;
}

PromCalls& prom_calls() {
    return promif().calls;
}

const ForthResult& last_interpretation() {
    return promif().last;
}

} // namespace sim

namespace ddi {

void (*promif_preprom)(void) = nullptr;
void (*promif_postprom)(void) = nullptr;

int prom_test(const char* service) {
    sim::record_call("prom_test");
    sim::Promif& p = sim::promif();
    ++p.calls.tests;
    return p.service.offers(service) ? 0 : -1;
}

int p1275_sparc_cif_handler(void* cells) {
    sim::record_call("p1275_sparc_cif_handler");
    sim::check_kernel_address(reinterpret_cast<std::uintptr_t>(cells), "p1275_sparc_cif_handler");
    auto* ci = static_cast<prom_cell_t*>(cells);
    sim::Promif& p = sim::promif();
    ++p.calls.cif_calls;
    // The service's name and its argument (the variable's name) are addresses.
    sim::check_kernel_address(static_cast<std::uintptr_t>(ci[0]), "p1275_sparc_cif_handler");
    if (ci[1] >= 1)
        sim::check_kernel_address(static_cast<std::uintptr_t>(ci[3]), "p1275_sparc_cif_handler");
    if (!p.in_firmware)
        ++p.calls.unbracketed;
    return p.service.call(ci); // an unknown service leaves the results untouched
}

void prom_interpret(const char* text, uintptr_t arg1, uintptr_t arg2, uintptr_t arg3, uintptr_t arg4, uintptr_t arg5) {
    sim::record_call("prom_interpret");
    sim::Promif& p = sim::promif();
    ++p.calls.interprets;
    sim::check_kernel_address(reinterpret_cast<std::uintptr_t>(text), "prom_interpret");
    for (uintptr_t a : {arg1, arg2, arg3, arg4, arg5})
        sim::check_kernel_address(a, "prom_interpret");
    sim::ForthResult r = p.forth.interpret(text, {arg5, arg4, arg3, arg2, arg1});
    if (r.aborted)
        cmn_err(CE_CONT, "^%s\n", r.message.c_str()); // the firmware's own complaint, on the console
    p.last = std::move(r);
}

} // namespace ddi
