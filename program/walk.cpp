// A walk of the boards: its opening, steps and end, and what it met.
#include "program/walk.h"

#include "platform/host.h"
#include "platform/libc.h"
#include "program/util.h"

bool walk_cut_short = false;

bool next_board(BoardCells& c) {
    // c.node still names the board just met, but the device's current node is its "quarlet" child.
    // The next call's first name read thus misses "zdv" and the search moves on to the sibling, so
    // no other node may be made current in between.
    return FindKvProm(&c.node, &c.board, c.path, c.model, c.type, c.version) != 0;
}

void check_walk_end(const BoardCells& c, int last) {
    static char said[1024];
    char where[128];
    if (last >= 0)
        kvh_snprintf(where, sizeof where, gettext("after board %d"), last);
    else
        kvh_snprintf(where, sizeof where, "%s", gettext("before the first board"));
    char message[1024];
    // Tested first: a failed request can also leave node 0, which would pass for the level's end.
    if (prom_failed_request != nullptr)
        kvh_snprintf(message, sizeof message,
                     gettext("Board enumeration ended %s: the device-tree request %s failed. Boards beyond it "
                             "were not reached.\n"),
                     where, prom_failed_request);
    else if (c.node != 0 && c.board == -1)
        kvh_snprintf(message, sizeof message,
                     gettext("Board enumeration ended %s, at a board node with neither \"board#\" nor "
                             "\"qpt-portid\". Boards beyond it were not reached.\n"),
                     where);
    else if (c.node != 0)
        kvh_snprintf(message, sizeof message,
                     gettext("Board enumeration ended at board %d (%s): its node has no flash PROM node "
                             "\"quarlet\". Boards beyond it were not reached.\n"),
                     c.board, c.path);
    else
        return; // the level's end
    walk_cut_short = true;
    if (strcmp(said, message) == 0)
        return;
    strcpy(said, message);
    kvh_fflush(KVH_OUT);
    kvh_fputs(message, KVH_ERR);
}

const MetBoard* find_met(const MetBoard* met, int board) {
    for (const MetBoard* m = met; m != nullptr; m = m->next)
        if (m->board == board)
            return m;
    return nullptr;
}

void record_met(MetBoard**& tail, int board, const char* node_path) {
    MetBoard* m = static_cast<MetBoard*>(malloc(sizeof(MetBoard)));
    if (m == nullptr)
        exit(kelvane::_error(nullptr, "out of memory"));
    m->board = board;
    // Copies the whole cell, so node_path must have BOARD_CELL_SIZE readable bytes, however short
    // its string.
    memcpy(m->node_path, node_path, sizeof m->node_path);
    m->next = nullptr;
    *tail = m;
    tail = &m->next;
}

void forget_met(MetBoard* met) {
    while (met != nullptr) {
        MetBoard* next = met->next;
        free(met);
        met = next;
    }
}

void begin_walk(BoardWalk& w) {
    w.c = BoardCells{};
    w.last = -1;
    w.met = nullptr;
    w.met_tail = &w.met;
    promopen(0);
}

bool walk_next(BoardWalk& w) {
    if (!next_board(w.c))
        return false;
    w.last = w.c.board;
    return true;
}

void end_walk(BoardWalk& w) {
    forget_met(w.met);
    w.met = nullptr;
    w.met_tail = &w.met;
    check_walk_end(w.c, w.last);
    promclose();
}
