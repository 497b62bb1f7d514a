// The write-protect probe: a board's PROM write enable, from its board
// controller's status register in the kernel statistics.
#pragma once

// 0 when board's PROM is write-enabled, 1 when it is write-protected, -1
// when no controller statistic names the board or the statistics cannot be
// opened.
int is_write_protected(int board);
