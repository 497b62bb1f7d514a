// The update program with a catalogue the carried images cannot give: an
// absent entry, a placeholder and an image without its section magic, so
// that the update walk's passing-over of such boards runs end to end; with
// the arguments "list --json", kelvane-prom's listing over the same catalogue.
#include "image/format.h"
#include "program/flash.h"
#include "program/images.h"
#include "program/prom/commands.h"
#include "program/util.h"

#include <libintl.h>

#include <clocale>
#include <cstring>
#include <vector>

// Runs the update procedure as the program does, or kelvane-prom's listing,
// over the test catalogue: "cpu" carried, "qpt-kort" absent, "dual-kort" a
// placeholder, "dual-pci" the carried image with its first magic byte
// changed (its checksums still hold).
int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    textdomain("VORQ_UXFL_SRVR");
    bool list = argc > 1 && std::strcmp(argv[1], "list") == 0;
    setprogname(list ? PROM_PROGRAM_NAME : "flash-update");

    static const unsigned char placeholder[] = "XXXXXXXX";
    std::vector<unsigned char> bad(KViopciProm, KViopciProm + PROM_IMAGE_SIZE);
    bad[0] ^= 0x01;
    const KvPromEntry catalogue[] = {
        {"cpu", KVcpuProm}, {"dual-kort", placeholder}, {"qpt-kort", nullptr}, {"dual-pci", bad.data()}, {"", nullptr},
    };
    if (list)
        return ListBoards(argc > 2 && std::strcmp(argv[2], "--json") == 0, catalogue);
    return do_kelvane(catalogue);
}
