// Diagnostics: the one printer for faults of system calls and devices.
#pragma once

// Names the program in every diagnostic: the part of path after its last '/'.
void setprogname(const char* path);

// Writes "<progname>: " and the formatted message to standard error, then
// ": " and the system's text for errno when errno is set. A null format takes
// the next argument as the format and ends the line with "\n" instead. Always 1.
int _error(const char* format, ...);
