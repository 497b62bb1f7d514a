// kelvane-prom's four commands. Each returns the exit status: 0, or 1 for a
// failure (said on standard error in one line); restore 25 when declined.
#pragma once

#include "platform/host.h"
#include "program/images.h"

// The program's name, which begins each of its diagnostics.
inline constexpr const char* PROM_PROGRAM_NAME = "kelvane-prom";

// Says on standard error, after "kelvane-prom: ", the printf-filled format
// (a whole line); returns 1, the status of a failure.
int prom_error(const char* format, ...) KVH_PRINTF_LIKE(1, 2);

// Every board with its revisions, PROM health, write enable, the carried
// image for its type and what an update would do; json: as one JSON document.
int ListBoards(bool json, const KvPromEntry* catalogue = kvproms);

// Each board's whole PROM to dir/board-N.img and a manifest, dir/manifest.json;
// refuses to write over a file that is there. Only reads the PROMs.
int SaveProms(const char* dir, const KvPromEntry* catalogue = kvproms);

// Every board against the carried image for its type, or (dir not null)
// against dir/board-N.img after holding it against dir/manifest.json (type,
// the copy's length and checksum), one line for each board; status 1 when
// one differs (with its first differing offset) or disagrees with the
// manifest, or the folder holds no manifest that can be read.
int VerifyProms(const char* dir, const KvPromEntry* catalogue = kvproms);

// Puts the copy in file back into board's PROM after one confirmation (none
// when yes) with the update's cycle and bounded passes; refused with nothing
// written for a file that is not a regular file (never waited on) or not a
// whole, sound image of the board's type.
int RestoreProm(int board, const char* file, bool yes, const KvPromEntry* catalogue = kvproms);
