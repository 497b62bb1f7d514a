// The update procedure: the order of everything the program does.
#pragma once

#include "program/images.h"

// Runs the update procedure over the boards with the images of catalogue;
// its result is the exit status: 0 when the update walk has run to its end
// with every board updated or passed over, 1 when no board is write-enabled
// or a board was left un-updated, 25 when the operator declines.
int do_kelvane(const KvPromEntry* catalogue = kvproms);

// The update walk: every board of the device tree, in order, updated with
// its type's image of catalogue (a "mem" board with the "cpu" one), each
// mapped with OpenProm for its update and unmapped after; a board without
// an image, or sharing its number with one met before, is passed over with
// a message. Its result is the exit status of the update: 0 when every
// board was updated or passed over for want of an image, 1 when one was
// left un-updated or passed over for its number, or when a walk of this
// run ended before the last board.
int UpdateAllBoards(const KvPromEntry* catalogue = kvproms);

// Updates the board that OpenProm mapped last, numbered board, of type type,
// with image: reads the chip identifier, prints the update header and runs
// passes of the update cycle until one passes or the bound is reached. True
// when a pass passed; otherwise the board-left message is on standard error.
bool UpdateBoard(int board, const char* type, const unsigned char* image);
