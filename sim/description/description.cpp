// Machine descriptions read whole: the text checked and parsed, the Reader
// run over it (sim/description/description_*.cpp), and the PROMs given their bytes.
#include "sim/description/description.h"
#include "sim/description/description_reader.h"
#include "sim/description/file_io.h"

#include "hardware/board_status.h"
#include "image/format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace sim {
namespace {

// A description may spell out every byte of several PROMs; beyond this it is
// not a description (a device, a log file named by mistake).
constexpr std::uint64_t MAX_DESCRIPTION_SIZE = 64u << 20;

} // namespace

void Reader::read(const toml::table& top) {
    check_keys(top, "the machine",
               {"hardware-class", "platform", "timing", "uid", "gid", "power-cut-seed", "node", "kstat", "nvram",
                "firmware", "faults", "kernel"});
    m_.hw_class = string(top, "hardware-class").value_or(m_.hw_class);
    m_.platform = string(top, "platform").value_or(m_.platform);
    if (std::optional<std::string> timing = string(top, "timing")) {
        if (*timing == "fast")
            m_.timing = Timing::fast;
        else if (*timing == "datasheet")
            m_.timing = Timing::datasheet;
        else
            fail(*top.get("timing"), "timing is \"fast\" or \"datasheet\", not " + quoted(*timing));
    }
    m_.uid = static_cast<int>(integer(top, "uid", 0, 0x7FFFFFFF).value_or(0));
    m_.gid = static_cast<int>(integer(top, "gid", 0, 0x7FFFFFFF).value_or(0));
    m_.power_cut_seed = static_cast<std::uint64_t>(
        integer(top, "power-cut-seed", 0, std::numeric_limits<std::int64_t>::max()).value_or(1));

    m_.root = new_node(nullptr, m_.platform.c_str());
    for (const toml::table* t : tables(top, "node"))
        m_.root->children.push_back(node(*t, m_.root.get()));
    check_prom_places();
    kstats(top);
    nvram(top);
    firmware(top);
    faults(top);
    kernel(top);
}

std::unique_ptr<Machine> parse_without_storage(std::string_view text, const std::string& source,
                                               const std::string& base_dir) {
    auto m = std::make_unique<Machine>();
    m->source = source;
    if (std::optional<TextFault> bad = text_fault(text)) {
        auto before = text.substr(0, bad->at);
        std::string line = std::to_string(1 + std::count(before.begin(), before.end(), '\n'));
        char what[96];
        if (bad->utf8)
            std::snprintf(what, sizeof what, "U+%04X is not ASCII; write it as \\u%04X in a string",
                          static_cast<unsigned>(bad->code_point), static_cast<unsigned>(bad->code_point));
        else
            std::snprintf(what, sizeof what, "not UTF-8 text (byte 0x%02x)", static_cast<unsigned char>(text[bad->at]));
        throw DescriptionError(source + ":" + line + ": " + what);
    }
    toml::table top;
    try {
        top = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        throw DescriptionError(source + ":" + std::to_string(e.source().begin.line) + ": " + one_line(e.description()));
    }
    Reader(*m, source, base_dir).read(top);
    return m;
}

std::string read_description(const std::string& path) {
    std::vector<std::uint8_t> text;
    std::string why = read_regular_file(path, MAX_DESCRIPTION_SIZE, false, text);
    if (!why.empty())
        fail_file(path, why);
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

void own_storage(Machine& m, Prom& p) {
    // Not cleared first: the copy fills every byte.
    m.owned_storage.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(PROM_IMAGE_SIZE));
    std::memcpy(m.owned_storage.back().get(), p.contents()->data(), PROM_IMAGE_SIZE);
    p.storage = std::span<std::uint8_t>(m.owned_storage.back().get(), PROM_IMAGE_SIZE);
}

void versions_from_headers(Machine& m) {
    for (const Prom& p : m.proms) {
        if (!p.version_from_header)
            continue;
        std::vector<Property>& props = p.node->props;
        auto it = std::find_if(props.begin(), props.end(), [](const Property& q) { return q.name == "version"; });
        if (it == props.end())
            continue;
        PromSectionHeader h = decode_section_header(p.storage.data());
        if (h.magic == PROM_MAGIC)
            it->value =
                string_value(std::to_string(h.major) + "." + std::to_string(h.minor) + "." + std::to_string(h.micro));
        else
            props.erase(it);
    }
}

std::string parent_dir(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::uint32_t board_status_register(int board, bool write_enabled) {
    // Bits 0, 8, 9, 12 and 17 stand for the controller's other state; 12 and
    // 17 sit right beside the board-number field, so a probe that takes a
    // bit too many shows.
    constexpr std::uint32_t other_state = 0x00021301;
    return board_status::register_value(board, write_enabled, other_state);
}

int board_status_board(std::uint32_t bsr) {
    return board_status::board_of(bsr);
}

bool board_status_write_enabled(std::uint32_t bsr) {
    return board_status::write_enabled(bsr);
}

std::unique_ptr<Machine> parse_description(std::string_view text, const std::string& source,
                                           const std::string& base_dir) {
    std::unique_ptr<Machine> m = parse_without_storage(text, source, base_dir);
    for (Prom& p : m->proms)
        own_storage(*m, p);
    versions_from_headers(*m);
    return m;
}

std::unique_ptr<Machine> load_description_file(const std::string& path) {
    return parse_description(read_description(path), path, parent_dir(path));
}

std::unique_ptr<Machine> default_machine() {
    return parse_description(default_machine_description, "<default machine>");
}

} // namespace sim
