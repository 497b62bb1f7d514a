// The update procedure: the order of everything the program does.
#pragma once

// Runs the update procedure; its result is the exit status: 0 when the update
// walk has run to its end, 1 when no board is write-enabled, 25 when the
// operator declines.
int do_kelvane();
