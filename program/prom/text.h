// Text built in memory, and JSON written into it: kelvane-prom's documents
// (the listing of list --json, a save's manifest) are made whole before a
// byte of them goes out, so that a run that ends early leaves no half of one.
#pragma once

#include <stddef.h>

// A growing string; empty (and unallocated) when zero-initialised.
struct Text {
    char* data = nullptr;
    size_t length = 0;
    size_t capacity = 0;
};

// Appends s; running out of memory ends the process with status 1.
void text_add(Text& t, const char* s);
// Appends v in decimal.
void text_add_int(Text& t, long v);
// Appends s as a JSON string: quoted, '"' and '\\' escaped, every byte
// outside printable ASCII as \u00XX.
void text_add_json_string(Text& t, const char* s);
// Releases t's memory; t is empty again.
void text_free(Text& t);
