#include "program/promif.h"

#include "hardware/board_device.h"
#include "platform/host.h"
#include "platform/libc.h"
#include "platform/openprom.h"
#include "program/util.h"

const char* const promdev = "/dev/openprom";
int prom_fd = -1;
const char* prom_failed_request = nullptr;

namespace {

// The device answers EAGAIN while other openers hold it (a firmware tool,
// another program's walk of the tree); such holds last moments. One second
// between tries sees it free soon without spinning the processor, and 30 s
// in all is long enough for another walk to end and short enough that an
// operator, who cannot interrupt the program, is not left waiting on it.
constexpr unsigned PROMDEV_BUSY_PAUSE_S = 1;
constexpr unsigned PROMDEV_BUSY_LIMIT_S = 30;

// child and next: one request, two codes.
pnode_t step(int request, const char* request_name, pnode_t node) {
    OpromBuffer b;
    memset(&b, 0, sizeof b);
    b.size = OPROMMAXPARAM;
    memcpy(b.data, &node, sizeof node);
    if (kvh_ioctl(prom_fd, request, &b) < 0) {
        kelvane::_error("%s", request_name);
        prom_failed_request = request_name; // the walk that ends here says so
        return 0; // the end of the level: a search stops here instead of asking on without end
    }
    pnode_t answer;
    memcpy(&answer, b.data, sizeof answer);
    return answer;
}

} // namespace

int open_promdev(int oflag) {
    unsigned waited = 0;
    for (;;) {
        int fd = kvh_open(promdev, oflag);
        if (fd >= 0 || kvh_errno_code(kvh_errno()) != KVH_EAGAIN)
            return fd;
        if (waited == 0) {
            kvh_fflush(KVH_OUT);
            kvh_fprintf(KVH_ERR, gettext("%s is busy; trying again every second for up to %u seconds.\n"), promdev,
                        PROMDEV_BUSY_LIMIT_S);
        }
        if (waited >= PROMDEV_BUSY_LIMIT_S) {
            kvh_fprintf(KVH_ERR, gettext("%s is still busy after %u seconds; giving up before anything is written.\n"),
                        promdev, PROMDEV_BUSY_LIMIT_S);
            exit(1);
        }
        kvh_sleep(PROMDEV_BUSY_PAUSE_S);
        waited += PROMDEV_BUSY_PAUSE_S;
    }
}

int promopen(int oflag) {
    prom_failed_request = nullptr;
    prom_fd = open_promdev(oflag);
    if (prom_fd >= 0)
        return 0;
    if (kvh_errno_code(kvh_errno()) == KVH_ENXIO)
        return -1;
    exit(kelvane::_error("cannot open %s", promdev));
}

void promclose(void) {
    if (kvh_close(prom_fd) < 0)
        exit(kelvane::_error("close error on %s", promdev));
}

int getprop(const char* name, void* dest, int capacity) {
    OpromBuffer b;
    b.size = OPROMMAXPARAM;
    strncpy(b.data, name, sizeof b.data - 1);
    b.data[sizeof b.data - 1] = '\0';
    if (kvh_ioctl(prom_fd, OPROMGETPROP, &b) < 0) {
        kelvane::_error("OPROMGETPROP");
        return 1;
    }
    int n = b.size < capacity ? b.size : capacity;
    if (n > 0)
        memcpy(dest, b.data, static_cast<size_t>(n));
    return 0;
}

pnode_t child(pnode_t node) {
    return step(OPROMCHILD, "OPROMCHILD", node);
}

pnode_t next(pnode_t node) {
    return step(OPROMNEXT, "OPROMNEXT", node);
}

pnode_t SearchLevel(pnode_t node, const char* name) {
    char buf[BOARD_CELL_SIZE];
    if (node == 0)
        node = child(0);
    for (;;) {
        // Zeroed and read one byte short, so the name is always terminated,
        // whatever length the device delivers.
        memset(buf, 0, sizeof buf);
        if (getprop("name", buf, sizeof buf - 1) != 0) {
            kelvane::_error("getprop failed\n");
            kvh_fprintf(KVH_ERR, gettext("  (reading the name of a node of %s during board enumeration)\n"), promdev);
            exit(1);
        }
        if (strcmp(buf, name) == 0)
            return node;
        node = next(node);
        if (node == 0)
            return 0;
    }
}

pnode_t FindKvProm(pnode_t* node, int* board, char* devpath, char* model, char* boardtype, char* version) {
    *node = SearchLevel(*node, "zdv");
    if (*node == 0)
        return 0;
    // Whole cells cleared (not just their first byte), so a value read into
    // one is terminated even when the device delivers it without its NUL.
    memset(model, 0, BOARD_CELL_SIZE);
    memset(devpath, 0, BOARD_CELL_SIZE);
    memset(boardtype, 0, BOARD_CELL_SIZE);
    memset(version, 0, BOARD_CELL_SIZE);
    *board = -1;
    getprop("board#", board, sizeof *board);
    if (*board == -1)
        getprop("qpt-portid", board, sizeof *board);
    if (*board == -1)
        return 0;
    getprop("board-type", boardtype, BOARD_CELL_SIZE - 1);
    pnode_t prom = SearchLevel(child(*node), "quarlet");
    kvh_snprintf(devpath, BOARD_CELL_SIZE, BOARD_DEVICE_PATH_FORMAT, static_cast<unsigned>(*board));
    getprop("model", model, BOARD_CELL_SIZE - 1);
    getprop("version", version, BOARD_CELL_SIZE - 1);
    return prom;
}

void FindKvPromPath(char* path) {
    OpromBuffer b;
    memset(&b, 0, sizeof b);
    b.size = OPROMMAXPARAM;
    strcpy(b.data, "reg");
    uint32_t unit[2];
    // The unit address is the first register set's physical address: its
    // two leading cells. Without them the path names the node alone.
    if (kvh_ioctl(prom_fd, OPROMGETPROP, &b) == 0 && b.size >= static_cast<int>(sizeof unit)) {
        memcpy(unit, b.data, sizeof unit);
        kvh_snprintf(path, BOARD_CELL_SIZE, "/zdv/quarlet@%x,%x", unit[0], unit[1]);
    } else {
        kvh_snprintf(path, BOARD_CELL_SIZE, "/zdv/quarlet");
    }
}
