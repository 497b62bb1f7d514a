/* Stands in front of this machine's <stdint.h> for the compile check of the
 * host side (compile_check.sh): the server's C library of its era has no
 * <stdint.h>, so a host file that includes it fails here. This machine's
 * <inttypes.h> (glibc: _INTTYPES_H) takes its types from <stdint.h>, the
 * first time, and passes; any other include of it fails, before or after. */
#if !defined(_INTTYPES_H) || defined(KELVANE_STDINT_TAKEN)
#error "<stdint.h> is not on the server's build host: the exact-width types come from <inttypes.h>"
#endif
#define KELVANE_STDINT_TAKEN
#include_next <stdint.h>
