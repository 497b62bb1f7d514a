// Machine descriptions: a TOML file (docs/machine-description.md) turned into
// a sim::Machine, the built-in default machine, and machine folders whose
// PROM files persist across runs. KELVANE_MACHINE names the machine a process
// runs on.
#pragma once

#include "sim/machine.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The environment variable naming a description file or a machine folder.
inline constexpr const char* MACHINE_ENV = "KELVANE_MACHINE";
// The description file inside a machine folder.
inline constexpr const char* FOLDER_DESCRIPTION = "machine.toml";
// The kernel's messages of the last run on a machine folder.
inline constexpr const char* FOLDER_CONSOLE_LOG = "console.log";

// A description that cannot be used. what() is the one message for the
// operator: "<file>:<line>: <what is wrong>".
class DescriptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a description from text; source names it in messages, base_dir
// resolves relative PROM file names. PROMs get storage of their own.
std::unique_ptr<Machine> parse_description(std::string_view text, const std::string& source,
                                           const std::string& base_dir = ".");

// Reads a description file.
std::unique_ptr<Machine> load_description_file(const std::string& path);

// How a machine folder is opened: by a run, which writes its PROM files, or
// to look at it, which writes nothing (and works on a read-only folder).
enum class FolderAccess { read_write, read_only };

// Reads a machine folder: its machine.toml (a folder without one is refused)
// and one PROM file per board, created from the description on first use and
// mapped shared so every chip write lands in the file. Read-only, a missing
// PROM file gives the described contents and no file is made or written.
std::unique_ptr<Machine> load_machine_folder(const std::string& dir,
                                             FolderAccess access = FolderAccess::read_write);

// A description file or a machine folder, whichever path names.
std::unique_ptr<Machine> load_machine(const std::string& path, FolderAccess access = FolderAccess::read_write);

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

// The name of each PROM's file in a machine folder, in the order of m.proms:
// "board-<n>.prom" by the board number where that names one board, else
// "prom-<i>.prom" by the PROM's place in the tree.
std::vector<std::string> prom_file_names(const Machine& m);

} // namespace sim
