// The simulated process's start: the machine it runs on comes up before the
// program's main runs, as a server is up before anyone runs a program on it.
// The link wraps main (-Wl,--wrap=main, sim/CMakeLists.txt): the C runtime's
// call of main reaches __wrap_main, and __real_main is the program's own,
// which knows nothing of the simulator.
#include "sim/description/machine_folder.h"
#include "sim/runtime.h"

extern "C" int __real_main(int argc, char** argv);

// Boots the machine the environment names (or the default machine), then
// runs the program's main on it and returns its status. A machine that
// cannot be used is told under the program's own name.
extern "C" int __wrap_main(int argc, char** argv) {
    sim::boot(sim::machine_from_environment(argc > 0 ? argv[0] : nullptr));
    return __real_main(argc, argv);
}
