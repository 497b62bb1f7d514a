// The boot firmware's client interface inside the kernel: the service test,
// the direct call with its pre- and post-call hooks, and Forth interpretation.
#include "platform/ddi.h"
#include "platform/openprom.h"
#include "platform/promif.h"
#include "sim/firmware/forth.h"
#include "sim/firmware/nvram_index.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/kernel_internal.h"
#include "sim/running_machine.h"
#include "sim/runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace sim {

void record_interpretation(ForthResult r);

// The client interface of a running machine: whether the kernel is between
// the pre- and the post-call hook, and the firmware's memory for the
// default values it answers.
struct ClientInterface {
    bool in_firmware = false;
    std::vector<char> memory;
    std::size_t last = 0; // bytes of the last answer's text
};

void PartDeleter::operator()(ClientInterface* p) const {
    delete p;
}

namespace {

constexpr std::string_view CONFIG_DEFAULT = "VORQ,config-default";

ClientInterface& cif() {
    return *running_machine().client_interface;
}

void preprom() {
    if (cif().in_firmware)
        kernel_panic("promif_preprom entered twice");
    cif().in_firmware = true;
    ++prom_calls().preprom;
}

void postprom() {
    if (!cif().in_firmware)
        kernel_panic("promif_postprom without promif_preprom");
    cif().in_firmware = false;
    ++prom_calls().postprom;
}

// The firmware's memory for a default value it answers: the text and, as the
// rest of the firmware's memory behind it, zeros to well past the largest
// answer a driver may copy, so that a length the firmware gets wrong reads
// memory that is there. The zeros stay: only the last answer's text is
// cleared again, so an answer costs its own length, not the whole area.
const char* value_memory(const std::string& text) {
    std::vector<char>& memory = cif().memory;
    std::size_t& last = cif().last;
    if (memory.size() < text.size() + OPROMMAXPARAM + 1)
        memory.resize(text.size() + OPROMMAXPARAM + 1, '\0');
    std::fill_n(memory.begin(), last, '\0');
    std::copy(text.begin(), text.end(), memory.begin());
    last = text.size();
    return memory.data();
}

// Firmware handed a user address would read or write the caller's memory
// without the kernel's user copy: the kernel's fault, ended loudly.
void check_kernel_address(std::uintptr_t a, const char* what) {
    if (is_user_address(reinterpret_cast<const void*>(a))) {
        char why[128];
        std::snprintf(why, sizeof why, "%s hands the firmware a user address (%#lx)", what,
                      static_cast<unsigned long>(a));
        kernel_panic(why);
    }
}

const char* cell_string(ddi::prom_cell_t c) {
    return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(c));
}

// "VORQ,config-default" ( name -- value-addr value-len no-default? )
int config_default(Machine& m, ddi::prom_cell_t* ci) {
    ddi::prom_cell_t nargs = ci[1];
    ddi::prom_cell_t nresults = ci[2];
    if (nargs < 1 || nresults < 3)
        return -1;
    if (!m.service_writes_results)
        return 0; // this firmware's service answers without writing its results
    ddi::prom_cell_t* results = ci + 3 + nargs;
    std::string_view name = cell_string(ci[3]);
    std::size_t at = nvram_position_any_case(m, name);
    if (at != NO_VARIABLE && m.nvram[at].default_value) {
        const std::string& value = *m.nvram[at].default_value;
        results[0] = static_cast<ddi::prom_cell_t>(reinterpret_cast<std::uintptr_t>(value_memory(value)));
        results[1] = m.service_length ? *m.service_length : value.size();
        results[2] = 0;
        return 0;
    }
    // No such variable, or one marked no-default.
    results[0] = 0;
    results[1] = 0;
    results[2] = 1;
    return 0;
}

} // namespace

// The hooks are the firmware's own again at every boot.
Part<ClientInterface> make_client_interface() {
    ddi::promif_preprom = preprom;
    ddi::promif_postprom = postprom;
    return Part<ClientInterface>(new ClientInterface);
}

} // namespace sim

namespace ddi {

void (*promif_preprom)(void) = sim::preprom;
void (*promif_postprom)(void) = sim::postprom;

int prom_test(const char* service) {
    sim::record_call("prom_test");
    ++sim::prom_calls().tests;
    std::string_view s = service;
    if (s == "test" || s == "interpret")
        return 0;
    if (s == sim::CONFIG_DEFAULT && sim::machine().config_default_service)
        return 0;
    return -1;
}

int p1275_sparc_cif_handler(void* cells) {
    sim::record_call("p1275_sparc_cif_handler");
    sim::check_kernel_address(reinterpret_cast<std::uintptr_t>(cells), "p1275_sparc_cif_handler");
    auto* ci = static_cast<prom_cell_t*>(cells);
    ++sim::prom_calls().cif_calls;
    // The service's name and its argument (the variable's name) are addresses.
    sim::check_kernel_address(static_cast<std::uintptr_t>(ci[0]), "p1275_sparc_cif_handler");
    if (ci[1] >= 1)
        sim::check_kernel_address(static_cast<std::uintptr_t>(ci[3]), "p1275_sparc_cif_handler");
    if (!sim::cif().in_firmware)
        ++sim::prom_calls().unbracketed;
    sim::Machine& m = sim::machine();
    if (sim::cell_string(ci[0]) == sim::CONFIG_DEFAULT && m.config_default_service)
        return sim::config_default(m, ci);
    return -1; // an unknown service leaves the results untouched
}

void prom_interpret(const char* text, uintptr_t arg1, uintptr_t arg2, uintptr_t arg3, uintptr_t arg4, uintptr_t arg5) {
    sim::record_call("prom_interpret");
    ++sim::prom_calls().interprets;
    sim::check_kernel_address(reinterpret_cast<std::uintptr_t>(text), "prom_interpret");
    for (uintptr_t a : {arg1, arg2, arg3, arg4, arg5})
        sim::check_kernel_address(a, "prom_interpret");
    sim::ForthResult r = sim::forth_interpret(sim::machine(), text, {arg5, arg4, arg3, arg2, arg1});
    if (r.aborted)
        cmn_err(CE_CONT, "^%s\n", r.message.c_str()); // the firmware's own complaint, on the console
    sim::record_interpretation(std::move(r));
}

} // namespace ddi
