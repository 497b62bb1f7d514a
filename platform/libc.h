// The few C library functions the program calls directly: those of ISO C
// whose interface every C library shares (the string and memory routines,
// malloc, free, exit) and the message catalogue's gettext. Everything else
// of the C library is reached through platform/host.h.
//
// Declared here because the program includes no C library header. Only the
// program's own sources include this file, never a header others include: a
// C library's own header declares some of these differently for C++ (the
// const overloads of strchr), and the two must not meet in one file.
#pragma once

#include <stddef.h>

extern "C" {

void* memcpy(void* dest, const void* src, size_t n) noexcept;
void* memset(void* dest, int c, size_t n) noexcept;
int memcmp(const void* a, const void* b, size_t n) noexcept;
size_t strlen(const char* s) noexcept;
int strcmp(const char* a, const char* b) noexcept;
char* strcpy(char* dest, const char* src) noexcept;
char* strncpy(char* dest, const char* src, size_t n) noexcept;
char* strrchr(const char* s, int c) noexcept;

void* malloc(size_t size) noexcept;
void free(void* p) noexcept;
[[noreturn]] void exit(int status) noexcept;

// The operator text of msgid in the current text domain and locale.
char* gettext(const char* msgid) noexcept __attribute__((format_arg(1)));

} // extern "C"
