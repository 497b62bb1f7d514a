// The quarlet driver's module entries, which the host's module loader calls:
// _init, _fini and _info with C linkage, as every loadable module has them.
#pragma once

#include "platform/ddi.h"

extern "C" {

// Installs the module; 0, or the error that stopped the load.
int _init(void) KELVANE_KSYM(_init);
// Removes the module; 0, or the host's refusal (the module then stays).
int _fini(void) KELVANE_KSYM(_fini);
// The module's information, as mod_info gives it.
int _info(ddi::modinfo* modinfop) KELVANE_KSYM(_info);

} // extern "C"
