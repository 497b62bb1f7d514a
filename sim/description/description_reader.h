// The reading of a machine description's TOML (sim/description/description_*.cpp): the
// Reader that turns the parsed tables into a Machine, with one message
// "<file>:<line>: <what is wrong>" for the first thing it cannot use, and the
// helpers its parts share.
#pragma once

#include "sim/description/description_error.h"
#include "sim/description/file_io.h"
#include "sim/description/machine.h"
#include "sim/description/prom_image.h"

#include <toml++/toml.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Node ids start high, as a real firmware's do, so an id never passes for a
// small count and a sign slip in a caller shows.
inline constexpr std::uint32_t FIRST_NODE_ID = 0xF0000040;
inline constexpr std::uint32_t NODE_ID_STEP = 0x40;
// A property value repeated from a text is at most as long as a PROM: far
// beyond any request buffer, and a bound on what one line can make.
inline constexpr std::uint64_t MAX_PROPERTY_SIZE = PROM_IMAGE_SIZE;

// s with its control characters written as escapes (\n, \x1b), so that a
// message quoting a description's text stays one line.
std::string one_line(std::string_view s);
// s in single quotes, on one line, as messages quote a description's text.
std::string quoted(std::string_view s);
// What n is, as a message names it ("a table", "an integer", ...).
const char* kind_of(const toml::node& n);
// Appends x as one cell of a property value, in the machine's own byte order.
void append_cell(std::vector<std::uint8_t>& v, std::uint32_t x);
// A string property's value: s and its terminating NUL.
std::vector<std::uint8_t> string_value(std::string_view s);

// Where a description's text stops being usable, and why.
struct TextFault {
    std::size_t at;          // offset of the first byte of the fault
    bool utf8 = true;        // false: well-formed UTF-8, but outside ASCII
    char32_t code_point = 0; // of that character, when utf8
};

// The first byte of text that is not well-formed UTF-8 (overlong forms,
// surrogates and code points above U+10FFFF included), or the first
// character outside ASCII. The TOML parser is given only ASCII: toml++
// 3.3.0 reaches an unreachable point when it asks whether some characters
// above U+00A0 are blanks, inside strings as well as between them; a string
// still carries any character as a \u escape.
std::optional<TextFault> text_fault(std::string_view text);

// The reading of one description: where messages point and what has been
// built so far.
class Reader {
public:
    Reader(Machine& m, std::string source, std::string base_dir)
        : m_(m), source_(std::move(source)), base_dir_(std::move(base_dir)) {}

    // Fills the machine from the description's top-level table.
    void read(const toml::table& top);

private:
    struct PromPlace {
        std::size_t index; // into m_.proms
        std::uint64_t phys, size;
        std::uint32_t line;
    };

    // Refuses the description with what, pointing at where.
    [[noreturn]] void fail(const toml::source_region& where, const std::string& what) const {
        throw DescriptionError(source_ + ":" + std::to_string(where.begin.line) + ": " + what);
    }
    // Refuses the description with what, pointing at n.
    [[noreturn]] void fail(const toml::node& n, const std::string& what) const { fail(n.source(), what); }

    // sim/description/description_values.cpp: the typed values of a table.
    // Refuses a key of t that is not among allowed; context names t in the message.
    void check_keys(const toml::table& t, const char* context, std::initializer_list<std::string_view> allowed) const;
    // t's integer key, within min..max; none when t has no such key.
    std::optional<std::int64_t> integer(const toml::table& t, std::string_view key, std::int64_t min,
                                        std::int64_t max) const;
    // t's string key; none when t has no such key.
    std::optional<std::string> string(const toml::table& t, std::string_view key) const;
    // t's boolean key; none when t has no such key.
    std::optional<bool> boolean(const toml::table& t, std::string_view key) const;
    // t's table key; null when t has no such key.
    const toml::table* table(const toml::table& t, std::string_view key) const;
    // t's array of tables key ([[key]]), in order; empty when t has no such key.
    std::vector<const toml::table*> tables(const toml::table& t, std::string_view key) const;
    // The errno value (the build host's) n names ("EIO").
    int errno_value(const toml::node& n) const;
    // The kernel error number n names as in errno_value: the kernel's own numbering.
    int kernel_error_value(const toml::node& n) const;
    // A property's value bytes from a string, an integer, an array of integers or a value table.
    std::vector<std::uint8_t> property_value(const toml::node& v, std::string_view name) const;

    // sim/description/description_tree.cpp: the device tree.
    // A node of [[node]] or [[...child]]: a board (it has board = ...) or a node given whole.
    std::unique_ptr<Node> node(const toml::table& t, Node* parent);
    // A node given whole: its name, properties, register sets, children and prom.
    std::unique_ptr<Node> raw_node(const toml::table& t, Node* parent);
    // A board: its "zdv" controller node, its "quarlet" PROM node and its statistic.
    std::unique_ptr<Node> board(const toml::table& t, Node* parent);
    // A new node below parent, with the next node id and, when given, its name property.
    std::unique_ptr<Node> new_node(Node* parent, const char* name);
    // Sets n's properties from the table props, in its order.
    void properties(const toml::table& props, Node& n);
    // The register sets of t's [[reg]] tables.
    std::vector<RegSet> regs(const toml::table& t) const;
    // Adds a board controller's statistic; where points at it for a repeated instance.
    void add_kstat(const KstatInstance& k, const toml::node& where);
    // The statistics of the top level's [[kstat]] tables.
    void kstats(const toml::table& top);

    // sim/description/description_prom.cpp: the PROMs and their chips.
    // Adds the PROM behind node n (register set 0) from its prom table t (may be
    // null); raw: a node given whole, whose prom says write-enabled itself.
    void prom(const toml::table* t, const toml::node& where, Node& n, int default_type, bool write_enabled, bool raw,
              std::uint32_t place_line);
    // What the prom table t says the PROM holds, made only when asked for.
    std::function<std::shared_ptr<const std::vector<std::uint8_t>>()>
    prom_contents(const toml::table* t, const toml::node& where, int default_type) const;
    // The chip's build and faults from the prom table t (may be null).
    ChipConfig chip(const toml::table* t) const;
    // The power cuts of the prom table's [[power-cut]] tables.
    std::vector<PowerCut> power_cuts(const toml::table& prom) const;
    // Refuses two PROMs whose register sets overlap on the bus.
    void check_prom_places() const;

    // sim/description/description_services.cpp: the services' section.
    // The NVRAM variables of the top level's [[nvram]] tables.
    void nvram(const toml::table& top);
    // The firmware's services from [firmware].
    void firmware(const toml::table& top);
    // The system's faults from [faults].
    void faults(const toml::table& top);
    // The board devices' access and the kernel services' faults from [kernel].
    void kernel(const toml::table& top);

    Machine& m_;
    std::string source_;
    std::string base_dir_;
    std::uint32_t next_id_ = FIRST_NODE_ID;
    int boards_ = 0; // shorthand boards so far
    std::set<int> instances_;
    std::vector<PromPlace> places_;
};

} // namespace sim
