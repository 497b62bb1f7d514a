// Machine descriptions: a TOML file (docs/machine-description.md) turned into
// a sim::Machine, and the built-in default machine. A machine folder, whose
// PROM files persist across runs, is sim/description/machine_folder.h.
#pragma once

#include "sim/description/description_error.h"
#include "sim/description/machine.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sim {

// Reads a description from text; source names it in messages, base_dir
// resolves relative PROM file names. PROMs get storage of their own.
std::unique_ptr<Machine> parse_description(std::string_view text, const std::string& source,
                                           const std::string& base_dir = ".");

// Reads a description file.
std::unique_ptr<Machine> load_description_file(const std::string& path);

// The default machine's description text, and the machine it describes.
extern const char* const default_machine_description;
std::unique_ptr<Machine> default_machine();

// The board status register of a board controller: the board number in bits
// 16 (bit 0) and 13..15 (bits 1..3), the PROM write enable in bit 5, plus
// fixed bits of the controller's other state.
std::uint32_t board_status_register(int board, bool write_enabled);
// The board number and the write enable a board status register holds.
int board_status_board(std::uint32_t bsr);
bool board_status_write_enabled(std::uint32_t bsr);

// What a description's reading and a machine folder's loading share.

// A description's machine read from text as parse_description reads it, its
// PROMs' contents not yet in any storage.
std::unique_ptr<Machine> parse_without_storage(std::string_view text, const std::string& source,
                                               const std::string& base_dir);
// The description file at path, read whole once it is known to be a regular
// file of a sane size.
std::string read_description(const std::string& path);
// Gives p storage of its own, holding what the description says.
void own_storage(Machine& m, Prom& p);
// Sets each "version" property the firmware takes from its PROM's first
// header, now that the storage holds the PROM's bytes; a PROM without a
// header gives none.
void versions_from_headers(Machine& m);
// The folder that holds path ("." for a bare name).
std::string parent_dir(const std::string& path);

} // namespace sim
