// Entry of kelvane-flash-update: prepares the process, refuses every machine
// but the one platform the program serves, and runs the update procedure.
#include "platform/host.h"
#include "platform/libc.h"
#include "program/flash.h"
#include "program/images.h"
#include "program/util.h"

// Sets the locale and text domain, reads "-w", checks the platform, names the
// program, ignores the terminal and output signals and returns do_kelvane's status.
int main(int argc, char** argv) {
    // The catalogue folder is the host side's to bind, as its build names
    // one; by default the system's location serves.
    kvh_init_locale("VORQ_UXFL_SRVR", nullptr);

    warnuser = 0;
    if (argc > 1 && strcmp(argv[1], "-w") == 0)
        warnuser = 1;

    if (!on_served_platform()) {
        kvh_printf(gettext("Wrong platform/architecture.\n"));
        exit(1);
    }

    setprogname("flash-update");
    ignore_stop_signals();
    return do_kelvane();
}
