// The one diagnostic printer and the name that prefixes its messages.
#pragma once

// The one machine the programs serve: its hardware class and platform name.
inline constexpr const char* SERVED_HW_CLASS = "zim4u";
inline constexpr const char* SERVED_PLATFORM = "VORQ,Ostrel-Server";

// Whether the machine's hardware class and platform name are the served
// ones; a system string that cannot be read counts as empty.
bool on_served_platform();

// Ignores the signals a terminal or a lost output would end the process
// with, so that nothing stops an erase or a programming pass half-way.
void ignore_stop_signals();

// Records the part of path after its last slash (all of path when it has
// none) as the prefix of every diagnostic; path must live as long as the process.
void setprogname(const char* path);

// The line after a diagnostic of an open of the board device at path that
// answered EAGAIN: the driver admits one opener, and another process is it.
void board_held(const char* path);

// The operator's answer to a question.
enum Answer { NO, YES, UNSEEN };

// Shows the prompt and reads the operator's answer: YES only for a line that
// begins with y or Y; UNSEEN, said on standard error, when standard output
// could not take the question.
Answer ask(const char* prompt);

// The exit status of a question that did not get a yes (25 for a no, 1 for
// a question not seen), or -1 after a yes.
int declined(Answer a);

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
