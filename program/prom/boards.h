// What kelvane-prom knows of each board: one walk of the device tree as the
// update makes it, each board's PROM read whole through its mapping, its
// write enable from the probe, the carried image for its type and what an
// update would do with it.
#pragma once

#include "image/format.h"
#include "program/images.h"
#include "program/promif.h"

// What an update would do with a board.
enum class Action {
    update,          // write the carried image
    current,         // none: both sections are the carried image's, and both checksums hold
    no_image,        // none: nothing is carried for its type (the update passes it over)
    write_protected, // it would fail: the probe reports the board write-protected
    duplicate        // none: an earlier board has its number, and the one device reaches that one
};

// One board of the walk.
struct BoardRecord {
    BoardRecord* next;
    int board;
    char type[BOARD_CELL_SIZE];      // the "board-type" property, as the node has it
    char node_path[BOARD_CELL_SIZE]; // its flash PROM node, "/zdv/quarlet@HI,LO"
    char device[BOARD_CELL_SIZE];    // its board device, "/dev/quarlet:N"
    // A duplicate's PROM cannot be reached (its device is an earlier
    // board's): read is false and the fields below it are not filled.
    bool duplicate;
    char first_node_path[BOARD_CELL_SIZE]; // a duplicate's: the earlier board's node
    bool read;
    bool valid_code;              // the first section header has its magic
    PromSectionHeader current[2]; // the first and second section headers
    bool checksum[2];             // each section holds (section_checksums)
    int write_protect;            // is_write_protected: 0, 1, or -1 when not known
    const unsigned char* image;   // the carried image for its type, or null
    PromSectionHeader carried[2]; // that image's section headers
    Action action;
};

// Called for each board as the walk reaches it: the record and, unless the
// board is a duplicate, the PROM's 0x80000 bytes (valid only during the call).
typedef void (*BoardVisit)(const BoardRecord& record, const unsigned char* prom, void* context);

// Walks every board of the device tree in order with the images of
// catalogue, mapping each PROM for the time it is read; calls visit (when not
// null) for each. The records, in walk order, for forget_records. A walk that
// ends early has said so (check_walk_end) and set walk_cut_short.
BoardRecord* WalkBoards(const KvPromEntry* catalogue, BoardVisit visit, void* context);

// Releases the records of a walk.
void forget_records(BoardRecord* records);

// The second section header of the 0x80000 bytes at image, as the first
// header's type places it; its magic is 0 when the type has no second section.
PromSectionHeader second_header(const unsigned char* image);

// Writes "NAME V.v.m YYYY/MM/DD HH:MM" of h into buf of size bytes, the name as the listings show it.
void revision_text(const PromSectionHeader& h, char* buf, size_t size);

// Whether two headers name one revision: the same version and date.
bool same_revision(const PromSectionHeader& a, const PromSectionHeader& b);
