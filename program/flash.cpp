#include "program/flash.h"

#include "program/images.h"
#include "program/util.h"

#include <libintl.h>

#include <cstdio>

namespace {

// Prints the heading of the carried images, lists them and has their
// checksums tested; a bad image ends the process with status 1.
void list_available_revisions() {
    std::printf("\n\n");
    std::printf(gettext("Available 'Update' Revisions:\n"));
    std::printf(gettext("-----------------------------\n"));
    print_available_version();
    std::printf("\n");
}

} // namespace

int do_kelvane() {
    // Current revisions, first walk over the boards: comes with board
    // enumeration and the flash window mapping.

    list_available_revisions();

    // Still to come, in this order, each with its walk or step:
    //   write-enable count (second walk) and the write-protect abort;
    //   first confirmation; NVRAM report when warnuser is set;
    //   second confirmation; the update walk with the board update cycle.
    // Until they are built in, the procedure stops here and says so; it must
    // not report an update that never ran as a success.
    std::fflush(stdout);
    return kelvane::_error(nullptr, "%s", "the board walks are not built into this program yet");
}
