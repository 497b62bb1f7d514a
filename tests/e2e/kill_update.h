// The end-to-end tests' one way to kill an update from outside half way
// through programming a board, for the power-cut and the PROM-copy tests.
#pragma once

#include <signal.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

// An output watcher for run_program that sends SIGKILL to the update once
// its output shows half of board's programming pass (sixteen dots after the
// "Programming" heading of "Updating Board N"), and sets sent when it has.
inline std::function<void(const std::string&, int)> kill_while_programming(int board, bool& sent) {
    return [board, &sent](const std::string& out, int pid) {
        std::size_t at = out.rfind("Updating Board " + std::to_string(board));
        if (sent || at == std::string::npos)
            return;
        std::size_t p = out.find("Programming", at);
        if (p == std::string::npos || out.find("................", p) == std::string::npos)
            return;
        sent = true;
        EXPECT_EQ(kill(pid, SIGKILL), 0);
    };
}
