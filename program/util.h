// The one diagnostic printer and the name that prefixes its messages.
#pragma once

// Records the part of path after its last slash (all of path when it has
// none) as the prefix of every diagnostic; path must live as long as the process.
void setprogname(const char* path);

// The line after a diagnostic of an open of the board device at path that
// answered EAGAIN: the driver admits one opener, and another process is it.
void board_held(const char* path);

// A global name that begins with an underscore is reserved to the C++
// implementation, so the printer keeps its name inside this namespace; call it
// as kelvane::_error.
namespace kelvane {

// Flushes standard output, then writes "progname: ", the printf-filled format and, when errno was nonzero on
// entry, ": " and the system's text for it, to standard error. A null format
// takes the next argument as the format and ends the message with a line
// break instead of the error text. Always returns 1, the fatal exit status.
int _error(const char* format, ...);

} // namespace kelvane
