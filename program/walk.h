// A walk of the boards: its opening, its steps and its end, the cells board
// enumeration fills, how a walk's end is judged, and the boards a walk has
// met, by number. Shared by every walk of kelvane-flash-update and
// kelvane-prom.
#pragma once

#include "program/promif.h"

// The cells board enumeration fills; a walk keeps them for its run.
struct BoardCells {
    pnode_t node = 0;
    int board = 0;
    char path[BOARD_CELL_SIZE];
    char model[BOARD_CELL_SIZE];
    char type[BOARD_CELL_SIZE];
    char version[BOARD_CELL_SIZE];
};

// Enumerates the next board of the walk into c; false at the end of the walk.
bool next_board(BoardCells& c);

// Set when a walk ended before the end of the board level; the run's status is 1.
extern bool walk_cut_short;

// After a walk: when it ended before the end of the board level, says on
// standard error where, once for each way a run's walks end so, and sets
// walk_cut_short. last is the board the walk yielded last, -1 for none.
void check_walk_end(const BoardCells& c, int last);

// A board a walk has met: its number and its node's path, in a list of the
// walk's boards, the first met first.
struct MetBoard {
    int board;
    char node_path[BOARD_CELL_SIZE];
    MetBoard* next;
};

// The board of met with number board, or null when the walk met none.
const MetBoard* find_met(const MetBoard* met, int board);

// Appends board with its node path at *tail, which moves on; running out of
// memory ends the process.
void record_met(MetBoard**& tail, int board, const char* node_path);

// Releases the list of the boards a walk has met.
void forget_met(MetBoard* met);

// One walk of the boards from the top of the tree: the cells of the board it
// is at, the board it yielded last (-1 before the first), and the boards it
// has met, the first met first (a walk that looks for boards sharing a
// number records them at *met_tail).
struct BoardWalk {
    BoardCells c;
    int last = -1;
    MetBoard* met = nullptr;
    MetBoard** met_tail = nullptr;
};

// Opens a walk: w from the top of the tree, /dev/openprom open for it.
void begin_walk(BoardWalk& w);

// The walk's next board into w.c, kept as the last it yielded; false at the
// end of the walk.
bool walk_next(BoardWalk& w);

// Ends the walk: forgets the boards it met, says where it ended when that
// was before the end of the board level (check_walk_end), and closes
// /dev/openprom.
void end_walk(BoardWalk& w);
