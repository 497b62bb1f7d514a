// Entry of kelvane-flash-update: prepares the process, refuses every machine
// but the one platform the program serves, and runs the update procedure.
#include "platform/syscalls.h"
#include "program/flash.h"
#include "program/images.h"
#include "program/util.h"

#include <libintl.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The length of a system-string buffer, its NUL included.
constexpr long SYS_STRING_SIZE = 257;

// Ignores sig, as sigignore did: the disposition becomes SIG_IGN.
void ignore_signal(int sig) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

} // namespace

// Sets the locale and text domain, reads "-w", checks the platform, names the
// program, ignores the terminal and output signals and returns do_kelvane's status.
int main(int argc, char** argv) {
    char hw_class[SYS_STRING_SIZE];
    char platform_name[SYS_STRING_SIZE];

    std::setlocale(LC_ALL, "");
#ifdef KELVANE_LOCALEDIR
    // Only when the build asks for it: by default the system's location serves.
    bindtextdomain("VORQ_UXFL_SRVR", KELVANE_LOCALEDIR);
#endif
    textdomain("VORQ_UXFL_SRVR");
    std::memset(hw_class, 0, sizeof hw_class);
    std::memset(platform_name, 0, sizeof platform_name);

    warnuser = 0;
    if (argc > 1 && std::strcmp(argv[1], "-w") == 0)
        warnuser = 1;

    plat::sysinfo(plat::SI_MACHINE, hw_class, SYS_STRING_SIZE);
    plat::sysinfo(plat::SI_PLATFORM, platform_name, SYS_STRING_SIZE);
    if (std::strcmp(hw_class, "zim4u") != 0 || std::strcmp(platform_name, "VORQ,Ostrel-Server") != 0) {
        std::printf(gettext("Wrong platform/architecture.\n"));
        std::exit(1);
    }

    setprogname("flash-update");

    // A terminal must not be able to stop an erase or a programming pass.
    ignore_signal(SIGHUP);
    ignore_signal(SIGINT);
    ignore_signal(SIGQUIT);
    ignore_signal(SIGTERM);
    // Nor can the output: a reader of standard output that goes away (a tee
    // left by Ctrl-C) or a file at its size limit makes a write fail instead
    // of ending the process half-way through a board.
    ignore_signal(SIGPIPE);
    ignore_signal(SIGXFSZ);

    return do_kelvane();
}
