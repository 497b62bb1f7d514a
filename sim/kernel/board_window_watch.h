// A seam for the bench: told of every board window the kernel maps into the
// process and of its end, so that a device of its own (a recorder, a replay)
// can stand behind the window in the kernel's mapping's place, with
// sim::map_window, while the program runs unchanged. Neither the program nor
// the driver knows of it; with no watcher set nothing is told.
#pragma once

#include "sim/description/machine.h"

#include <cstddef>

namespace sim {

class BoardWindowWatcher {
public:
    virtual ~BoardWindowWatcher() = default;
    // The kernel has mapped len bytes at base (its own window, already in
    // place) onto the board whose flash PROM node is prom; writable says
    // whether the mapping admits stores.
    virtual void mapped(const Node& prom, unsigned char* base, std::size_t len, bool writable) = 0;
    // The mapping at base ends next (munmap); the window at base goes with it.
    virtual void unmapping(unsigned char* base) = 0;
};

// Makes watcher the one told (null: none); the one told before.
BoardWindowWatcher* watch_board_windows(BoardWindowWatcher* watcher);
// The watcher told, or null.
BoardWindowWatcher* board_window_watcher();

} // namespace sim
