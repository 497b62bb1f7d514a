/* Standard input and output (stdio(3S), printf(3S), vprintf(3S)): the
 * three streams and the calls the host side makes on them. */
#ifndef KELVANE_SERVER_STDIO_H
#define KELVANE_SERVER_STDIO_H

#include <stdarg.h>
#include <stddef.h>
#include <sys/feature_tests.h>

/* A stream; only ever handled through a pointer. */
typedef struct __server_file FILE;

extern FILE* __server_stdin;
extern FILE* __server_stdout;
extern FILE* __server_stderr;
#define stdin __server_stdin
#define stdout __server_stdout
#define stderr __server_stderr

/* What a character read answers at the end of the input or on an error. */
#define EOF (-1)

/* printf to stream with the arguments of ap; the count of bytes written, or
 * negative on an error. */
int vfprintf(FILE* stream, const char* format, va_list ap);
/* Writes s without its NUL; nonnegative, or EOF on an error. */
int fputs(const char* s, FILE* stream);
/* Writes the byte c to standard output; c, or EOF on an error. */
int putchar(int c);
/* Writes the stream's buffered bytes; 0, or EOF on an error. */
int fflush(FILE* stream);
/* Nonzero when the stream's error indicator is set. */
int ferror(FILE* stream);
/* The next byte of the stream as an unsigned char, or EOF. */
int getc(FILE* stream);
#ifdef _SERVER_XPG5
/* vfprintf into s of n bytes: writes at most n bytes, and none when n is
 * 0; returns the count of bytes written, the NUL not counted, negative on
 * an output error, and a value below 1 when n is 0. */
int vsnprintf(char* s, size_t n, const char* format, va_list ap);
#endif

#endif
