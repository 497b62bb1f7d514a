// The update procedure: the order of everything the program does.
#pragma once

#include "program/images.h"

// Runs the update procedure over the boards with the images of catalogue;
// its result is the exit status: 0 when the update walk has run to its end
// with every board updated or passed over, 1 when no board is write-enabled
// or a board was left un-updated, 25 when the operator declines.
int do_kelvane(const KvPromEntry* catalogue = kvproms);
