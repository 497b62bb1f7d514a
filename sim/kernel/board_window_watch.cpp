#include "sim/kernel/board_window_watch.h"

namespace sim {
namespace {

BoardWindowWatcher* watcher_now = nullptr;

} // namespace

BoardWindowWatcher* watch_board_windows(BoardWindowWatcher* watcher) {
    BoardWindowWatcher* before = watcher_now;
    watcher_now = watcher;
    return before;
}

BoardWindowWatcher* board_window_watcher() {
    return watcher_now;
}

} // namespace sim
