// The boot firmware's client-interface services and their answers.
#include "sim/firmware/client_interface.h"

#include "platform/openprom.h"

#include <algorithm>
#include <cstdint>

namespace sim {
namespace {

constexpr std::string_view CONFIG_DEFAULT = "VORQ,config-default";

const char* cell_string(ddi::prom_cell_t c) {
    return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(c));
}

} // namespace

bool ClientInterface::offers(std::string_view service) const {
    if (service == "test" || service == "interpret")
        return true;
    return service == CONFIG_DEFAULT && m_.config_default_service;
}

int ClientInterface::call(ddi::prom_cell_t* ci) {
    if (cell_string(ci[0]) == CONFIG_DEFAULT && m_.config_default_service)
        return config_default(ci);
    return -1;
}

// The firmware's memory for a default value it answers: the text and, as the
// rest of the firmware's memory behind it, zeros to well past the largest
// answer a driver may copy, so that a length the firmware gets wrong reads
// memory that is there. The zeros stay: only the last answer's text is
// cleared again, so an answer costs its own length, not the whole area.
const char* ClientInterface::value_memory(const std::string& text) {
    if (memory_.size() < text.size() + OPROMMAXPARAM + 1)
        memory_.resize(text.size() + OPROMMAXPARAM + 1, '\0');
    std::fill_n(memory_.begin(), last_, '\0');
    std::copy(text.begin(), text.end(), memory_.begin());
    last_ = text.size();
    return memory_.data();
}

// "VORQ,config-default" ( name -- value-addr value-len no-default? )
int ClientInterface::config_default(ddi::prom_cell_t* ci) {
    ddi::prom_cell_t nargs = ci[1];
    ddi::prom_cell_t nresults = ci[2];
    if (nargs < 1 || nresults < 3)
        return -1;
    if (!m_.service_writes_results)
        return 0; // this firmware's service answers without writing its results
    ddi::prom_cell_t* results = ci + 3 + nargs;
    std::string_view name = cell_string(ci[3]);
    std::size_t at = nvram_.position_any_case(name);
    if (at != NO_VARIABLE && m_.nvram[at].default_value) {
        const std::string& value = *m_.nvram[at].default_value;
        results[0] = static_cast<ddi::prom_cell_t>(reinterpret_cast<std::uintptr_t>(value_memory(value)));
        results[1] = m_.service_length ? *m_.service_length : value.size();
        results[2] = 0;
        return 0;
    }
    // No such variable, or one marked no-default.
    results[0] = 0;
    results[1] = 0;
    results[2] = 1;
    return 0;
}

} // namespace sim
