// The boot firmware's client interface (IEEE 1275) as the kernel offers it to
// drivers. Freestanding, like platform/ddi.h.
#pragma once

#include "platform/ddi.h"

#include <stdint.h>

namespace ddi {
extern "C" {

// A client-interface cell: 64 bits on this firmware, in both kernel builds.
using prom_cell_t = uint64_t;

// 0 when the firmware offers the named client-interface service.
int prom_test(const char* service) KELVANE_KSYM(prom_test);

// Calls the firmware directly with an argument array: service name address,
// number of arguments, number of results, the arguments, then the results.
// Bracket every call with the functions held by the two hooks.
int p1275_sparc_cif_handler(void* cells) KELVANE_KSYM(p1275_sparc_cif_handler);

// The host's functions to run immediately before and after a direct call
// into the firmware; each may be null.
extern void (*promif_preprom)(void) KELVANE_KSYM(promif_preprom);
extern void (*promif_postprom)(void) KELVANE_KSYM(promif_postprom);

// Has the firmware interpret text with the five arguments on its data stack,
// the first on top.
void prom_interpret(const char* text, uintptr_t arg1, uintptr_t arg2, uintptr_t arg3, uintptr_t arg4, uintptr_t arg5)
    KELVANE_KSYM(prom_interpret);

} // extern "C"
} // namespace ddi
