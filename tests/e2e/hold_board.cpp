// Holds one board device open, as another process using the board would,
// until it is killed: the end-to-end tests run the program beside it.
#include "platform/host.h"

#include <unistd.h>

#include <cstdio>

// Opens the device argv[1] on the machine KELVANE_MACHINE names, says "held"
// and waits for a signal to end it.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: e2e_hold_board DEVICE\n", stderr);
        return 2;
    }
    if (kvh_open(argv[1], KVH_O_RDWR) < 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    for (;;)
        pause();
}
