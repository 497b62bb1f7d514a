// The quarlet driver's module entries, which the host's module loader calls.
// They keep their conventional names, but with C++ linkage inside namespace
// quarlet: in a Linux process the plain symbols _init and _fini are the C
// runtime's own.
#pragma once

#include "platform/ddi.h"

namespace quarlet {

// Installs the module; 0, or the error that stopped the load.
int _init();
// Removes the module; 0, or the host's refusal (the module then stays).
int _fini();
// The module's information, as mod_info gives it.
int _info(ddi::modinfo* modinfop);

} // namespace quarlet
