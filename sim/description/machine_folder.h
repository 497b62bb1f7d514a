// Machine folders: a machine description (machine.toml) with one PROM file
// per board, mapped shared so that what a chip stores persists across runs,
// and the machine a process runs on, named by KELVANE_MACHINE.
#pragma once

#include "sim/description/folder_access.h"
#include "sim/description/machine.h"

#include <memory>
#include <string>
#include <vector>

namespace sim {

// The environment variable naming a description file or a machine folder.
inline constexpr const char* MACHINE_ENV = "KELVANE_MACHINE";
// The description file inside a machine folder.
inline constexpr const char* FOLDER_DESCRIPTION = "machine.toml";
// The kernel's messages of the last run on a machine folder.
inline constexpr const char* FOLDER_CONSOLE_LOG = "console.log";

// Reads a machine folder: its machine.toml (a folder without one is refused)
// and one PROM file per board, created from the description on first use and
// mapped shared so every chip write lands in the file. Read-only, a missing
// PROM file gives the described contents and no file is made or written.
std::unique_ptr<Machine> load_machine_folder(const std::string& dir, FolderAccess access = FolderAccess::read_write);

// A description file or a machine folder, whichever path names.
std::unique_ptr<Machine> load_machine(const std::string& path, FolderAccess access = FolderAccess::read_write);

// The machine the environment names (MACHINE_ENV), or the built-in default
// machine, for the program started as program (its argv[0]); a description
// that cannot be used ends the process with one message "<the last part of
// program>: <what is wrong>" and status 2, under the name of the program
// the operator started ("kelvane-sim" when program is null or empty).
std::unique_ptr<Machine> machine_from_environment(const char* program);

// The name of each PROM's file in a machine folder, in the order of m.proms:
// "board-<n>.prom" by the board number where that names one board, else
// "prom-<i>.prom" by the PROM's place in the tree.
std::vector<std::string> prom_file_names(const Machine& m);

} // namespace sim
