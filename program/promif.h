// The firmware device tree through /dev/openprom, and board enumeration over
// it: which boards the machine holds, with number, type and PROM device.
#pragma once

#include <stdint.h>

// A device-tree node identifier; 0 names no node.
typedef int32_t pnode_t;

// A board cell: a string of at most 256 characters and its zero byte.
inline constexpr int BOARD_CELL_SIZE = 257;

// The device-tree device's path, "/dev/openprom".
extern const char* const promdev;
// The open device-tree device, -1 while none is open.
extern int prom_fd;

// The name of the child or next request whose failure ended the last search
// of the walk early, or null; cleared by promopen.
extern const char* prom_failed_request;

// Opens the device-tree device with oflag and returns the descriptor, or -1
// with errno for a failure other than EAGAIN. While the device answers EAGAIN
// it says so once on standard error and tries again each second; after 30 s
// it says it gives up and ends the process with status 1.
int open_promdev(int oflag);
// Opens the device-tree device with oflag for a walk, waiting while it is
// busy (open_promdev); 0, or -1 when there is no such device. Any other
// failure ends the process.
int promopen(int oflag);
// Closes the device-tree device; a failure ends the process.
void promclose(void);
// Copies the current node's property name to dest, at most capacity bytes
// (a longer value is cut to its first capacity bytes); 0, or 1 when the
// request failed and dest is untouched.
int getprop(const char* name, void* dest, int capacity);
// The first child of node (0: the first node below the root), now current;
// 0 when it has none or the request failed.
pnode_t child(pnode_t node);
// The next sibling of node, now current; 0 at the end of the level or when
// the request failed.
pnode_t next(pnode_t node);
// From node (0: the top of the tree) along its level, the first node whose
// "name" is name; 0 when none is. A failed name read ends the process.
pnode_t SearchLevel(pnode_t node, const char* name);
// The next board of the walk at *node: fills the cells and returns its
// "quarlet" node, or returns 0 at the end of the walk. The four strings are
// BOARD_CELL_SIZE bytes each.
pnode_t FindKvProm(pnode_t* node, int* board, char* devpath, char* model, char* boardtype, char* version);
// Writes to path (BOARD_CELL_SIZE bytes) the device-tree path of the flash
// PROM node FindKvProm has just returned: "/zdv/quarlet@HI,LO", the unit
// address from its "reg". Reads a property of the current node only, so the
// walk goes on from where it was.
void FindKvPromPath(char* path);
