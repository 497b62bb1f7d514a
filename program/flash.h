// The update procedure: the order of everything the program does.
#pragma once

#include "program/images.h"

// Runs the update procedure over the boards with the images of catalogue;
// its result is the exit status: 0 when the update walk has run to its end
// with every board updated or passed over, 1 when no board is write-enabled
// or a board was left un-updated, 25 when the operator declines.
int do_kelvane(const KvPromEntry* catalogue = kvproms);

// Updates the board that OpenProm mapped last, numbered board, of type type,
// with image: reads the chip identifier, prints the update header and runs
// passes of the update cycle until one passes or the bound is reached. True
// when a pass passed; otherwise the board-left message is on standard error.
bool UpdateBoard(int board, const char* type, const unsigned char* image);
