// The board devices: the quarlet driver gives each board one minor node named
// by the board's number in lowercase hexadecimal, the kernel makes that node
// the device file "/dev/quarlet:" + name, and the program opens a board by
// that path. Only the rule is shared, never code: the driver formats the name,
// the kernel links it, the program forms the path.
//
// String literals, so that the compiler checks each format against its
// arguments and the freestanding driver gets no symbol of ours from them;
// no includes, so that the driver can use this header.
#pragma once

// The minor node's name, a printf format of the board number (unsigned).
#define BOARD_MINOR_NAME_FORMAT "%x"
// What the kernel puts before a minor node's name to make its device file.
#define BOARD_DEVICE_PREFIX "/dev/quarlet:"
// A board's device file, a printf format of the board number (unsigned).
#define BOARD_DEVICE_PATH_FORMAT BOARD_DEVICE_PREFIX BOARD_MINOR_NAME_FORMAT
