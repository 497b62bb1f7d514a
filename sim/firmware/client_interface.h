// The boot firmware's client interface: the services it offers and the
// direct call of one, with the firmware's memory for the default values its
// "VORQ,config-default" service answers. The kernel's side of it, which
// drivers call, is sim/kernel/promif.cpp.
#pragma once

#include "platform/promif.h"
#include "sim/description/machine.h"
#include "sim/firmware/nvram.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class ClientInterface {
public:
    ClientInterface(const Machine& m, Nvram& nvram) : m_(m), nvram_(nvram) {}
    ClientInterface(const ClientInterface&) = delete;
    ClientInterface& operator=(const ClientInterface&) = delete;

    // Whether the firmware offers the named service: "test" and "interpret"
    // always, "VORQ,config-default" where the machine has it.
    bool offers(std::string_view service) const;

    // A direct call with its argument array (the service's name, the numbers
    // of arguments and results, the arguments, then the results): the
    // service's status; -1, the results untouched, for a service the
    // firmware does not offer by direct call.
    int call(ddi::prom_cell_t* ci);

private:
    int config_default(ddi::prom_cell_t* ci);
    const char* value_memory(const std::string& text);

    const Machine& m_;
    Nvram& nvram_;
    std::vector<char> memory_; // the firmware's memory for its answers
    std::size_t last_ = 0;     // bytes of the last answer's text
};

} // namespace sim
