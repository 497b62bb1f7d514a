#include "tools/sim/front.h"

#include "image/board_types.h"
#include "image/format.h"
#include "image/health.h"
#include "sim/description/chip_record.h"
#include "sim/description/description.h"
#include "sim/description/device_path.h"
#include "sim/description/machine_folder.h"
#include "tools/format.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace simfront {
namespace {

namespace fs = std::filesystem;

using tools::format;

// The board number as board enumeration finds it (sim::board_number); "-"
// when neither property gives a number.
std::string board_number(const sim::Node* board) {
    std::optional<std::uint32_t> v = board ? sim::board_number(*board) : std::nullopt;
    return v ? std::to_string(static_cast<std::int32_t>(*v)) : "-";
}

// A string property up to its NUL; "-" when missing or empty.
std::string string_property(const sim::Node* n, const char* name) {
    const sim::Property* p = n ? n->find(name) : nullptr;
    if (p == nullptr)
        return "-";
    std::string s(p->value.begin(), p->value.end());
    s = s.substr(0, s.find('\0'));
    return s.empty() ? "-" : s;
}

// A section name up to its NUL, with anything unprintable (an erased
// field's 0xFF bytes) shown as '?'.
std::string printable_name(const PromSectionHeader& h) {
    std::string s;
    for (const char* c = h.name; *c != '\0'; ++c)
        s += (*c >= 0x20 && *c < 0x7F) ? *c : '?';
    return s.empty() ? "-" : s;
}

// One section's name, version and date stamp, in fixed columns.
std::string section_text(const PromSectionHeader& h) {
    std::string version = format("%u.%u.%u", unsigned{h.major}, unsigned{h.minor}, unsigned{h.micro});
    return format("%-5s %-8s %4u/%02u/%02u %02u:%02u", printable_name(h).c_str(), version.c_str(), unsigned{h.year},
                  unsigned{h.month}, unsigned{h.day}, unsigned{h.hour}, unsigned{h.minute});
}

// The revisions in a PROM's bytes, read as the program reads a board's PROM:
// the first header at 0, the second at the offset of the first's type code
// (0 again for an unknown code); marked, with the reason, where the image
// format's judgement finds the code not whole, as the program marks it.
std::string revisions(const std::uint8_t* prom) {
    PromSectionHeader first = decode_section_header(prom);
    if (first.magic != PROM_MAGIC)
        return "(No valid code in this PROM)";
    PromHealth health = judge_prom(prom);
    PromSectionHeader second = decode_section_header(prom + health.second.offset);
    std::string second_text = second.magic == PROM_MAGIC ? section_text(second) : "(no second section)";
    std::string text =
        format("%-10s  %s  %s", board_description(first.type), section_text(first).c_str(), second_text.c_str());
    if (!health.sound())
        text += std::string("  (not valid: ") + prom_health_reason(health) + ")";
    return text;
}

// Whether dir holds a file of a machine folder (machine.toml or a PROM file).
std::string folder_conflict(const fs::path& dir) {
    if (fs::exists(dir / sim::FOLDER_DESCRIPTION))
        return "already holds a machine (machine.toml)";
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".prom")
            return "holds PROM files (" + e.path().filename().string() + ") but no machine.toml";
    return "";
}

// Whether a file in a machine folder is one that creating it writes: a PROM
// file, machine.toml's or a PROM file's temporary.
bool made_by_create(const fs::path& file) {
    fs::path f = file.filename();
    if (f.extension() == ".new")
        f = f.stem();
    return f.extension() == ".prom" || f == sim::FOLDER_DESCRIPTION;
}

// The mode a new folder gets: what mkdir would give it under the umask.
mode_t folder_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0777 & ~mask;
}

// A description error about a file in the staging folder, told about the
// folder it was being made for.
[[noreturn]] void rethrow_for(const std::exception& e, const std::string& staging, const std::string& dir) {
    std::string what = e.what();
    for (std::size_t at; (at = what.find(staging)) != std::string::npos;)
        what.replace(at, staging.size(), dir);
    throw Failure(what);
}

// Makes the missing folder dir a machine: everything is written into a
// staging folder beside it, which is then renamed into place. The rename is
// the one moment the machine appears, whole; when another create got there
// first it fails, and only the staging folder is removed.
std::size_t create_staged(const std::string& dir, const std::string& text) {
    fs::path target = fs::path(dir).lexically_normal();
    if (!target.has_filename())
        target = target.parent_path();
    fs::path parent = target.parent_path();
    std::error_code ec;
    if (!parent.empty() && !fs::is_directory(parent, ec) && !fs::create_directories(parent, ec) &&
        !fs::is_directory(parent, ec))
        throw Failure(dir + ": cannot create: " + ec.message());
    std::string staging = (parent / ("." + target.filename().string() + ".create-XXXXXX")).string();
    if (::mkdtemp(staging.data()) == nullptr)
        throw Failure(dir + ": cannot create: " + std::strerror(errno));
    std::size_t proms = 0;
    try {
        ::chmod(staging.c_str(), folder_mode());
        write_file((fs::path(staging) / sim::FOLDER_DESCRIPTION).string(), text);
        // Loading the folder writes each PROM file from the description, as
        // the first run of the program on it would.
        proms = sim::load_machine_folder(staging)->proms.size();
    } catch (const std::exception& e) {
        fs::remove_all(staging, ec);
        rethrow_for(e, staging, dir);
    }
    if (::rename(staging.c_str(), target.c_str()) != 0) {
        int e = errno;
        fs::remove_all(staging, ec);
        if (e == ENOTEMPTY || e == EEXIST) {
            std::string conflict = folder_conflict(target);
            throw Failure(dir + ": " + (conflict.empty() ? "was filled by another process meanwhile" : conflict));
        }
        throw Failure(dir + ": cannot create: " + std::strerror(e));
    }
    return proms;
}

// Makes a folder that exists (empty, or holding PROM files a description
// names) a machine, in place. The folder is locked while it is made, so
// another create waits and then finds the machine; on failure only what this
// create wrote is removed.
std::size_t create_in_place(const std::string& dir, const std::string& text) {
    int lock = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        int e = errno;
        if (lock >= 0)
            ::close(lock);
        throw Failure(dir + ": cannot lock: " + std::strerror(e));
    }
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{lock};
    fs::path folder(dir);
    if (std::string conflict = folder_conflict(folder); !conflict.empty())
        throw Failure(dir + ": " + conflict);
    std::string description = (folder / sim::FOLDER_DESCRIPTION).string();
    try {
        write_file(description, text);
        return sim::load_machine_folder(dir)->proms.size();
    } catch (...) {
        // The folder held no machine before and no other create could run:
        // everything of one in it is ours.
        std::error_code ec;
        fs::remove(description, ec);
        for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
            if (made_by_create(e.path()))
                fs::remove(e.path(), ec);
        throw;
    }
}

// The PROM's board node, or null for a PROM node right below the root.
const sim::Node* board_of(const sim::Machine& m, const sim::Prom& p) {
    return p.node->parent == m.root.get() ? nullptr : p.node->parent;
}

// The write enable the kernel statistics give for a board number, as the
// board controllers publish it: "enabled" or "protected" from the first
// statistic whose register names the board, "unknown" when none does.
std::string kstat_view(const sim::Machine& m, const std::string& number) {
    if (number == "-")
        return "unknown";
    int board = std::stoi(number);
    for (const sim::KstatInstance& k : m.kstats)
        if (!k.read_fails && k.bsr && sim::board_status_board(*k.bsr) == board)
            return sim::board_status_write_enabled(*k.bsr) ? "enabled" : "protected";
    return "unknown";
}

const char* fault_kind(sim::ChipFault::Kind k) {
    switch (k) {
        case sim::ChipFault::Kind::sector_wont_erase: return "sector-wont-erase";
        case sim::ChipFault::Kind::byte_wont_program: return "byte-wont-program";
        case sim::ChipFault::Kind::byte_silently_fails: return "byte-silently-fails";
        case sim::ChipFault::Kind::stuck_bits: return "stuck-bits";
        case sim::ChipFault::Kind::never_finishes: return "never-finishes";
        case sim::ChipFault::Kind::slow: return "slow";
    }
    return "?";
}

// One chip fault as the description gives it, in words.
std::string fault_text(const sim::ChipFault& f) {
    using K = sim::ChipFault::Kind;
    std::string t = fault_kind(f.kind);
    if (f.kind == K::sector_wont_erase)
        t += f.first == f.last ? format(", sector %u", f.first) : format(", sectors %u to %u", f.first, f.last);
    else if (f.kind != K::never_finishes && f.kind != K::slow)
        t += f.first == f.last ? format(", offset 0x%05x", f.first)
                               : format(", offsets 0x%05x to 0x%05x", f.first, f.last);
    if (f.kind == K::stuck_bits)
        t += format(", mask 0x%02x value 0x%02x", unsigned{f.mask}, unsigned{f.value});
    if (f.kind == K::slow)
        t += format(", %g times as long", f.factor);
    if (f.times > 0)
        t += format(", for %d operation%s", f.times, f.times == 1 ? "" : "s");
    return t;
}

// The sectors of a protected-sectors mask, "0, 3"; empty for none.
std::string sector_list(std::uint8_t mask) {
    std::string t;
    for (unsigned i = 0; i < 8; ++i)
        if (mask & 1u << i)
            t += (t.empty() ? "" : ", ") + std::to_string(i);
    return t;
}

// Whether an NVRAM variable differs from its default (or has none).
bool customised(const sim::NvramVariable& v) {
    return !v.default_value || *v.default_value != v.current;
}

// Why the update's NVRAM report leaves out a customised variable, or null
// when it lists it: the report lists only a variable whose value it can
// read and whose default the driver can give, which it could revert to.
const char* left_out_of_report(const sim::NvramVariable& v) {
    if (!v.default_value)
        return "no default";
    if (v.getopt_fails)
        return "OPROMGETOPT fails for it";
    return nullptr;
}

// s as a JSON string.
std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += '\\', out += static_cast<char>(c);
        else if (c < 0x20 || c >= 0x7F)
            out += format("\\u%04x", unsigned{c}); // bytes as code points: PROM names are not UTF-8
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

// A value as the update's report shows an empty one, <null>; any other quoted.
std::string report_value(const std::string& value) {
    return value.empty() ? "<null>" : json_string(value);
}

// A section's fields as a JSON object.
std::string json_section(const PromSectionHeader& h) {
    return format("{\"name\": %s, \"version\": \"%u.%u.%u\", \"date\": \"%04u/%02u/%02u %02u:%02u\"}",
                  json_string(h.name).c_str(), unsigned{h.major}, unsigned{h.minor}, unsigned{h.micro},
                  unsigned{h.year}, unsigned{h.month}, unsigned{h.day}, unsigned{h.hour}, unsigned{h.minute});
}

// The first index at which two PROMs differ, or -1.
long first_difference(const sim::Prom& a, const sim::Prom& b) {
    for (std::size_t i = 0; i < a.storage.size() && i < b.storage.size(); ++i)
        if (a.storage[i] != b.storage[i])
            return static_cast<long>(i);
    return -1;
}

} // namespace

void write_file(const std::string& path, const std::string& text) {
    std::string tmp = path + ".new";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Renamed into place only once complete, so a failed write leaves no
    // half-written file (a description, a PROM) for anyone to trust.
    if (!out || std::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        fs::remove(tmp);
        throw Failure(path + ": cannot write: " + std::strerror(e));
    }
}

const Example* find_example(std::string_view name) {
    for (std::size_t i = 0; i < example_count; ++i)
        if (name == examples[i].name)
            return &examples[i];
    return nullptr;
}

std::string example_summary(std::string_view text) {
    std::string comment;
    while (!text.empty() && text.front() == '#') {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(1, end == std::string_view::npos ? end : end - 1);
        if (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        if (!comment.empty())
            comment += ' ';
        comment += line;
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    // A full stop ends the phrase only before a blank or at the end, so a
    // version such as 3.2.8 does not.
    std::size_t cut = comment.size();
    for (std::size_t i = 0; i < comment.size(); ++i)
        if (comment[i] == ':' || (comment[i] == '.' && (i + 1 == comment.size() || comment[i + 1] == ' '))) {
            cut = i;
            break;
        }
    comment.resize(cut);
    while (!comment.empty() && comment.back() == ' ')
        comment.pop_back();
    return comment.empty() ? "(no description)" : comment;
}

std::string examples_listing() {
    std::string out;
    for (std::size_t i = 0; i < example_count; ++i)
        out += format("%-16s %s\n", examples[i].name, example_summary(examples[i].text).c_str());
    return out;
}

std::size_t create_machine_folder(const std::string& dir, const std::string& text, const std::string& source,
                                  const std::string& base_dir) {
    // The description is judged where it was written, so its messages name
    // the operator's file and line.
    sim::parse_description(text, source, base_dir);

    std::error_code ec;
    fs::path folder(dir);
    if (fs::exists(folder, ec)) {
        if (!fs::is_directory(folder, ec))
            throw Failure(dir + ": exists and is not a folder");
        return create_in_place(dir, text);
    }
    return create_staged(dir, text);
}

std::unique_ptr<sim::Machine> load_existing_machine(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(path, ec))
        throw Failure(path + ": no such description file or machine folder");
    return sim::load_machine(path, sim::FolderAccess::read_only);
}

std::string machine_table(const sim::Machine& m, const std::string& label) {
    std::string out = "Machine: " + label + "\n";
    out += "Platform: " + m.hw_class + ", " + m.platform + "\n\n";
    if (m.proms.empty())
        out += "No board has a flash PROM.\n";
    else
        out += format("%5s  %-15s  %-9s  %-9s  %s\n", "Board", "Type", "Write", "Kstat", "PROM revisions");
    std::string faults, paths;
    for (const sim::Prom& p : m.proms) {
        const sim::Node* board = board_of(m, p);
        std::string number = board_number(board);
        out += format("%5s  %-15s  %-9s  %-9s  %s\n", number.c_str(), string_property(board, "board-type").c_str(),
                      p.write_enabled ? "enabled" : "protected", kstat_view(m, number).c_str(),
                      revisions(p.storage.data()).c_str());
        std::string who = number == "-" ? "board without a number" : "board " + number;
        paths += "  " + who + ": " + sim::device_path(p.node) + "\n";
        if (p.chip.protected_sectors)
            faults += "  " + who + ": protected sectors " + sector_list(p.chip.protected_sectors) + "\n";
        if (!p.chip.zero_to_one_sets_dq5)
            faults += "  " + who + ": programming a 1 over a 0 reports success\n";
        for (const sim::ChipFault& f : p.chip.faults)
            faults += "  " + who + ": " + fault_text(f) + "\n";
    }
    if (!paths.empty())
        out += "\nDevice paths:\n" + paths;
    if (!faults.empty())
        out += "\nChip faults:\n" + faults;
    std::string kstats;
    for (const sim::KstatInstance& k : m.kstats)
        if (k.read_fails || !k.bsr)
            kstats += format("  unix:%d:zdv %s\n", k.instance, k.read_fails ? "cannot be read" : "has no bsr");
    if (!kstats.empty())
        out += "\nKernel statistics:\n" + kstats;
    std::string listed, left_out;
    for (const sim::NvramVariable& v : m.nvram) {
        if (!customised(v))
            continue;
        std::string line = format("  %-16s %s", v.name.c_str(), report_value(v.current).c_str());
        if (const char* why = left_out_of_report(v))
            left_out +=
                line + " (" + why + (v.default_value ? "; default: " + report_value(*v.default_value) : "") + ")\n";
        else
            listed += line + " (default: " + report_value(*v.default_value) + ")\n";
    }
    if (!listed.empty())
        out += "\nCustomised NVRAM variables, which the update's report lists:\n" + listed;
    if (!left_out.empty())
        out += "\nCustomised NVRAM variables that the update's report leaves out:\n" + left_out;
    return out;
}

std::string machine_json(const sim::Machine& m, const std::string& label) {
    std::vector<std::string> files = sim::prom_file_names(m);
    std::string out = "{\n  \"machine\": " + json_string(label) + ",\n";
    out += "  \"hardware_class\": " + json_string(m.hw_class) + ",\n";
    out += "  \"platform\": " + json_string(m.platform) + ",\n";
    out += std::string("  \"timing\": \"") + (m.timing == sim::Timing::fast ? "fast" : "datasheet") + "\",\n";
    out += "  \"boards\": [";
    for (std::size_t i = 0; i < m.proms.size(); ++i) {
        const sim::Prom& p = m.proms[i];
        const sim::Node* board = board_of(m, p);
        std::string number = board_number(board), type = string_property(board, "board-type");
        PromSectionHeader first = decode_section_header(p.storage.data());
        PromHealth health = judge_prom(p.storage.data());
        const char* reason = prom_health_reason(health);
        out += i ? ",\n    {" : "\n    {";
        out += "\"board\": " + (number == "-" ? std::string("null") : number);
        out += ", \"type\": " + (type == "-" ? std::string("null") : json_string(type));
        out += ", \"prom_file\": " + json_string(files[i]);
        out += ", \"path\": " + json_string(sim::device_path(p.node));
        out += std::string(", \"write_enabled\": ") + (p.write_enabled ? "true" : "false");
        out += ", \"kstat\": " + json_string(kstat_view(m, number));
        out += ", \"protected_sectors\": [" + sector_list(p.chip.protected_sectors) + "]";
        out += ", \"faults\": [";
        for (std::size_t f = 0; f < p.chip.faults.size(); ++f)
            out += (f ? ", " : "") + json_string(fault_text(p.chip.faults[f]));
        out += "]";
        out += std::string(", \"valid\": ") + (health.sound() ? "true" : "false");
        out += ", \"reason\": " + (reason ? json_string(reason) : std::string("null"));
        if (first.magic != PROM_MAGIC) {
            out += ", \"first\": null, \"second\": null}";
            continue;
        }
        PromSectionHeader second = decode_section_header(p.storage.data() + health.second.offset);
        out += ", \"description\": " + json_string(board_description(first.type));
        out += ", \"first\": " + json_section(first);
        out += ", \"second\": " + (second.magic == PROM_MAGIC ? json_section(second) : std::string("null")) + "}";
    }
    out += m.proms.empty() ? "],\n" : "\n  ],\n";
    out += "  \"kstats\": [";
    for (std::size_t i = 0; i < m.kstats.size(); ++i) {
        const sim::KstatInstance& k = m.kstats[i];
        out += format("%s{\"instance\": %d, \"bsr\": ", i ? ", " : "", k.instance);
        out += k.bsr ? std::to_string(*k.bsr) : "null";
        out += std::string(", \"read_fails\": ") + (k.read_fails ? "true" : "false") + "}";
    }
    out += "],\n  \"nvram_customised\": [";
    bool any = false;
    for (const sim::NvramVariable& v : m.nvram)
        if (customised(v)) {
            const char* why = left_out_of_report(v);
            out += (any ? ", " : "") + std::string("{\"name\": ") + json_string(v.name) +
                   ", \"current\": " + json_string(v.current) +
                   ", \"default\": " + (v.default_value ? json_string(*v.default_value) : "null") +
                   ", \"in_report\": " + (why ? "false" : "true") +
                   ", \"left_out\": " + (why ? json_string(why) : "null") + "}";
            any = true;
        }
    out += "]\n}\n";
    return out;
}

std::size_t reset_machine_folder(const std::string& dir) {
    // The described contents, the PROM files named relatively in dir.
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        throw Failure(dir + (fs::exists(dir, ec) ? ": not a machine folder (a file)" : ": no such machine folder"));
    if (!fs::exists(fs::path(dir) / sim::FOLDER_DESCRIPTION, ec))
        throw Failure(dir + ": not a machine folder (no machine.toml); make one with kelvane-sim create");
    std::unique_ptr<sim::Machine> fresh =
        sim::load_description_file((fs::path(dir) / sim::FOLDER_DESCRIPTION).string());
    std::vector<std::string> names = sim::prom_file_names(*fresh);
    for (std::size_t i = 0; i < fresh->proms.size(); ++i) {
        const sim::Prom& p = fresh->proms[i];
        // Each file replaced whole by a rename, never rewritten in place;
        // the chip's record of an operation cut off goes with the old bytes.
        std::string file = (fs::path(dir) / names[i]).string();
        write_file(file, std::string(reinterpret_cast<const char*>(p.storage.data()), p.storage.size()));
        fs::remove(sim::chip_state_path(file), ec);
    }
    return fresh->proms.size();
}

std::string machine_diff(const sim::Machine& a, const std::string& a_label, const sim::Machine& b,
                         const std::string& b_label, bool& same) {
    std::vector<std::string> a_names = sim::prom_file_names(a), b_names = sim::prom_file_names(b);
    same = true;
    std::string out;
    auto side = [](const std::string& label, const sim::Prom& p) {
        return "  " + label + ": " + revisions(p.storage.data()) + "\n";
    };
    for (std::size_t i = 0; i < a.proms.size(); ++i) {
        std::size_t j = 0;
        while (j < b_names.size() && b_names[j] != a_names[i])
            ++j;
        if (j == b_names.size()) {
            out += a_names[i] + ": only in " + a_label + "\n";
            same = false;
            continue;
        }
        long at = first_difference(a.proms[i], b.proms[j]);
        if (at < 0) {
            out += a_names[i] + ": same\n";
            continue;
        }
        same = false;
        out += a_names[i] + format(": differs from offset 0x%05lx\n", at);
        out += side(a_label, a.proms[i]) + side(b_label, b.proms[j]);
    }
    for (const std::string& name : b_names)
        if (std::find(a_names.begin(), a_names.end(), name) == a_names.end()) {
            out += name + ": only in " + b_label + "\n";
            same = false;
        }
    return out;
}

const sim::Prom& find_board(const sim::Machine& m, const std::string& board) {
    std::vector<std::string> names = sim::prom_file_names(m);
    std::string file = board;
    if (!board.empty() && board.size() < 10 && board.find_first_not_of("0123456789") == std::string::npos)
        file = format("board-%lx.prom", std::stoul(board));
    else if (board.size() > 2 && board.size() < 11 && board.starts_with("0x") &&
             board.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos)
        file = format("board-%lx.prom", std::stoul(board.substr(2), nullptr, 16));
    else if (!board.ends_with(".prom"))
        file += ".prom";
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == file)
            return m.proms[i];
    throw Failure("no board " + board + " with a PROM (kelvane-sim show lists them)");
}

} // namespace simfront
