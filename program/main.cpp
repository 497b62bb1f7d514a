// Entry of kelvane-flash-update: prepares the process, refuses every machine
// but the one platform the program serves, and runs the update procedure.
#include "platform/host.h"
#include "platform/libc.h"
#include "program/flash.h"
#include "program/images.h"
#include "program/util.h"

namespace {

// The length of a system-string buffer, its NUL included.
constexpr long SYS_STRING_SIZE = 257;

} // namespace

// Sets the locale and text domain, reads "-w", checks the platform, names the
// program, ignores the terminal and output signals and returns do_kelvane's status.
int main(int argc, char** argv) {
    char hw_class[SYS_STRING_SIZE];
    char platform_name[SYS_STRING_SIZE];

    // The catalogue folder is the host side's to bind, as its build names
    // one; by default the system's location serves.
    kvh_init_locale("VORQ_UXFL_SRVR", nullptr);
    memset(hw_class, 0, sizeof hw_class);
    memset(platform_name, 0, sizeof platform_name);

    warnuser = 0;
    if (argc > 1 && strcmp(argv[1], "-w") == 0)
        warnuser = 1;

    kvh_sysinfo(KVH_SI_MACHINE, hw_class, SYS_STRING_SIZE);
    kvh_sysinfo(KVH_SI_PLATFORM, platform_name, SYS_STRING_SIZE);
    if (strcmp(hw_class, "zim4u") != 0 || strcmp(platform_name, "VORQ,Ostrel-Server") != 0) {
        kvh_printf(gettext("Wrong platform/architecture.\n"));
        exit(1);
    }

    setprogname("flash-update");

    // A terminal must not be able to stop an erase or a programming pass.
    kvh_ignore_signal(KVH_SIGHUP);
    kvh_ignore_signal(KVH_SIGINT);
    kvh_ignore_signal(KVH_SIGQUIT);
    kvh_ignore_signal(KVH_SIGTERM);
    // Nor can the output: a reader of standard output that goes away (a tee
    // left by Ctrl-C) or a file at its size limit makes a write fail instead
    // of ending the process half-way through a board.
    kvh_ignore_signal(KVH_SIGPIPE);
    kvh_ignore_signal(KVH_SIGXFSZ);

    return do_kelvane();
}
