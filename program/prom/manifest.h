// A save's manifest read back: the boards it names, each with its type and
// the length and checksum of its copy, for verify DIR to hold every copy
// against. And the checksum itself, the one save records: POSIX cksum's, so
// that an operator can check a copy with the system's own cksum command.
#pragma once

#include "program/promif.h"

#include <stddef.h>
#include <stdint.h>

// The room the name of a board's copy takes, its NUL included
// ("board-N.img" for any 32-bit N).
inline constexpr size_t COPY_NAME_SIZE = 32;

// Writes the name of a board's copy in a save's folder, "board-N.img".
void copy_name(char* buf, size_t size, long board);

// The POSIX cksum of the size bytes at data: the CRC that cksum(1) prints
// for a file of those bytes.
uint32_t posix_cksum(const unsigned char* data, size_t size);

// One board of a manifest.
struct ManifestEntry {
    ManifestEntry* next;
    long board;
    char type[BOARD_CELL_SIZE]; // its "board-type", as the save found it
    bool has_copy;              // "file" names its copy (null: a board that shared its number)
    long size;                  // the copy's length and checksum, when it has one
    uint32_t cksum;
    bool seen; // set by the caller: a board of the machine is held against it
};

// Reads the manifest document in text (length bytes) into *entries, its
// boards in its order; false, with *error_at the offset of the first byte
// that does not fit a manifest as save writes it, when it is none. Every
// entry with a copy has a board number of its own and names its copy
// "board-N.img" by it.
bool read_manifest(const char* text, size_t length, ManifestEntry** entries, long* error_at);

// Releases the entries of read_manifest.
void forget_manifest(ManifestEntry* entries);
