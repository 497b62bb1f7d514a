// kelvane-sim's work, apart from its command line: the compiled-in example
// machines, creating a machine folder, and the table of a machine's boards
// with the revisions now in their PROMs.
#pragma once

#include "sim/description/machine.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace simfront {

// A failure the operator must hear of: what() is the whole message line,
// without the tool's name.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One example machine of sim/machines/: its file name without ".toml" and
// the description text.
struct Example {
    const char* name;
    const char* text;
};
extern const Example examples[];
extern const std::size_t example_count;

// Writes text as the whole file at path, by a rename of a complete copy; a
// Failure when it cannot be written.
void write_file(const std::string& path, const std::string& text);

// The example called name, or null.
const Example* find_example(std::string_view name);

// One line about a description: the first phrase of its leading comment, up
// to the first colon or full stop; "(no description)" without a comment.
std::string example_summary(std::string_view text);

// The listing of every example: its name and its summary, one line each.
std::string examples_listing();

// Makes dir a machine folder from the description text (source names it in
// messages, base_dir resolves its PROM files). dir must be missing or hold
// neither a machine.toml nor PROM files. Writes machine.toml and every PROM
// file; on failure nothing it made is left. Returns the number of PROMs.
std::size_t create_machine_folder(const std::string& dir, const std::string& text, const std::string& source,
                                  const std::string& base_dir);

// The machine at path (description file or machine folder), as the
// simulated server loads it. A folder must already hold a machine.toml:
// showing a folder never writes a machine into it.
std::unique_ptr<sim::Machine> load_existing_machine(const std::string& path);

// The table of the machine's boards, headed by label: board number, type,
// write enable, the kernel statistic's view of it, and the two sections'
// names, versions and dates decoded from the bytes now in each PROM; then
// each board's device path, the chip faults, unreadable statistics and
// customised NVRAM variables.
std::string machine_table(const sim::Machine& m, const std::string& label);

// The same as one JSON object, with the fields docs/kelvane-sim.1 lists.
std::string machine_json(const sim::Machine& m, const std::string& label);

// Writes every PROM file of the machine folder dir with its described
// contents. Returns the number of PROMs.
std::size_t reset_machine_folder(const std::string& dir);

// Compares two machines board by board (paired by PROM file name): "same",
// or the first differing offset and both sides' revisions. Sets same to
// whether every board is the same on both.
std::string machine_diff(const sim::Machine& a, const std::string& a_label, const sim::Machine& b,
                         const std::string& b_label, bool& same);

// The PROM of m that board names: a board number (decimal, or hexadecimal
// with 0x), or a PROM file name with or without ".prom".
const sim::Prom& find_board(const sim::Machine& m, const std::string& board);

} // namespace simfront
