#include "program/promif.h"

#include "platform/openprom.h"
#include "platform/syscalls.h"
#include "program/util.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* const promdev = "/dev/openprom";
int prom_fd = -1;

namespace {

// The operator's terminal may hold the device open; a few seconds apart is
// often enough to see it free without burning the processor meanwhile.
constexpr unsigned PROMOPEN_RETRY_SECONDS = 5;

// child and next: one request, two codes.
pnode_t step(int request, const char* request_name, pnode_t node) {
    OpromBuffer b;
    std::memset(&b, 0, sizeof b);
    b.size = OPROMMAXPARAM;
    std::memcpy(b.data, &node, sizeof node);
    if (plat::ioctl(prom_fd, request, &b) < 0) {
        kelvane::_error("%s", request_name);
        return 0; // the end of the level: a search stops here instead of asking on without end
    }
    pnode_t answer;
    std::memcpy(&answer, b.data, sizeof answer);
    return answer;
}

} // namespace

int promopen(int oflag) {
    for (;;) {
        prom_fd = plat::open(promdev, oflag);
        if (prom_fd >= 0)
            return 0;
        if (errno == EAGAIN) {
            plat::sleep(PROMOPEN_RETRY_SECONDS);
            continue;
        }
        if (errno == ENXIO)
            return -1;
        std::exit(kelvane::_error("cannot open %s", promdev));
    }
}

void promclose(void) {
    if (plat::close(prom_fd) < 0)
        std::exit(kelvane::_error("close error on %s", promdev));
}

int getprop(const char* name, void* dest, int capacity) {
    OpromBuffer b;
    b.size = OPROMMAXPARAM;
    std::strncpy(b.data, name, sizeof b.data - 1);
    b.data[sizeof b.data - 1] = '\0';
    if (plat::ioctl(prom_fd, OPROMGETPROP, &b) < 0) {
        kelvane::_error("OPROMGETPROP");
        return 1;
    }
    int n = b.size < capacity ? b.size : capacity;
    if (n > 0)
        std::memcpy(dest, b.data, static_cast<std::size_t>(n));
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
        std::memset(buf, 0, sizeof buf);
        if (getprop("name", buf, sizeof buf - 1) != 0)
            std::exit(kelvane::_error("getprop failed\n"));
        if (std::strcmp(buf, name) == 0)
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
    std::memset(model, 0, BOARD_CELL_SIZE);
    std::memset(devpath, 0, BOARD_CELL_SIZE);
    std::memset(boardtype, 0, BOARD_CELL_SIZE);
    std::memset(version, 0, BOARD_CELL_SIZE);
    *board = -1;
    getprop("board#", board, sizeof *board);
    if (*board == -1)
        getprop("qpt-portid", board, sizeof *board);
    if (*board == -1)
        return 0;
    getprop("board-type", boardtype, BOARD_CELL_SIZE - 1);
    pnode_t prom = SearchLevel(child(*node), "quarlet");
    std::snprintf(devpath, BOARD_CELL_SIZE, "/dev/quarlet:%x", static_cast<unsigned>(*board));
    getprop("model", model, BOARD_CELL_SIZE - 1);
    getprop("version", version, BOARD_CELL_SIZE - 1);
    return prom;
}
