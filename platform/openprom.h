// The firmware device-tree device /dev/openprom: its request codes and the
// request buffer, which the board devices' PROMGETDEFAULT uses too.
#pragma once

// Plain C headers: the freestanding driver includes this one too.
#include <stddef.h>
#include <stdint.h>

inline constexpr int OPROMMAXPARAM = 32768; // largest byte area the device takes

// Request codes: 'O' in bits 15..8, the request number in bits 7..0.
inline constexpr int OIOC = 'O' << 8;
inline constexpr int OPROMGETOPT = OIOC | 1;  // current value of a variable
inline constexpr int OPROMNXTOPT = OIOC | 3;  // name of the next variable
inline constexpr int OPROMNEXT = OIOC | 5;    // next sibling of a node
inline constexpr int OPROMCHILD = OIOC | 6;   // first child of a node
inline constexpr int OPROMGETPROP = OIOC | 7; // property of the current node

// A request's buffer: the size word in the machine's own byte order, then the
// byte area. Before a request the size is the area's capacity; after it, the
// answer's length.
struct OpromBuffer {
    int32_t size;
    char data[OPROMMAXPARAM];
};
static_assert(offsetof(OpromBuffer, size) == 0);
static_assert(offsetof(OpromBuffer, data) == 4);
static_assert(sizeof(OpromBuffer) == 32772);
static_assert(alignof(OpromBuffer) == 4);
