#include "tools/sim/front.h"

#include "platform/firmware_image.h"
#include "sim/description.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// printf into a std::string.
template <typename... Args>
std::string format(const char* fmt, Args... args) {
    int n = std::snprintf(nullptr, 0, fmt, args...);
    std::string s(static_cast<std::size_t>(n), '\0');
    std::snprintf(s.data(), s.size() + 1, fmt, args...);
    return s;
}

// A property holding one 32-bit integer in the machine's own order, as the
// device delivers it; false when it is missing or of another size.
bool int_property(const sim::Node& n, const char* name, std::int32_t& v) {
    const sim::Property* p = n.find(name);
    if (p == nullptr || p->value.size() != sizeof v)
        return false;
    std::memcpy(&v, p->value.data(), sizeof v);
    return true;
}

// The board number as board enumeration finds it: "board#", or "qpt-portid"
// when that yields -1; "-" when neither gives a number.
std::string board_number(const sim::Node* board) {
    std::int32_t v = -1;
    if (board == nullptr)
        return "-";
    if (!int_property(*board, "board#", v) || v == -1)
        if (!int_property(*board, "qpt-portid", v))
            v = -1;
    return v == -1 ? "-" : std::to_string(v);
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
    return format("%-5s %-8s %4u/%02u/%02u %02u:%02u", printable_name(h).c_str(), version.c_str(),
                  unsigned{h.year}, unsigned{h.month}, unsigned{h.day}, unsigned{h.hour}, unsigned{h.minute});
}

// The revisions in a PROM's bytes, read as the program reads a board's PROM:
// the first header at 0, the second at the offset of the first's type code
// (0 again for an unknown code).
std::string revisions(const std::uint8_t* prom) {
    PromSectionHeader first = decode_section_header(prom);
    if (first.magic != PROM_MAGIC)
        return "(No valid code in this PROM)";
    std::uint32_t second_offset = 0;
    for (const BoardType& t : board_types)
        if (t.code == first.type)
            second_offset = t.second_offset;
    const char* description = first.type >= 0 && first.type <= 6 ? descriptions[first.type] : descriptions[0];
    PromSectionHeader second = decode_section_header(prom + second_offset);
    std::string second_text = second.magic == PROM_MAGIC ? section_text(second) : "(no second section)";
    return format("%-10s  %s  %s", description, section_text(first).c_str(), second_text.c_str());
}

// The text of the file at path; a Failure when it cannot be written.
void write_file(const std::string& path, const std::string& text) {
    std::string tmp = path + ".new";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Renamed into place only once complete, so a failed create leaves no
    // half-written description for a run of the program to trust.
    if (!out || std::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        fs::remove(tmp);
        throw Failure(path + ": cannot write: " + std::strerror(e));
    }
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

// Makes a missing or empty folder dir a machine: everything is written into a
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

// Makes a folder that already holds files (PROM files a description names,
// say) a machine, in place. The folder is locked while it is made, so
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

} // namespace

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
        if (!fs::is_empty(folder, ec))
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
        return out + "No board has a flash PROM.\n";
    out += format("%5s  %-15s  %-9s  %s\n", "Board", "Type", "Write", "PROM revisions");
    for (const sim::Prom& p : m.proms) {
        const sim::Node* board = p.node->parent;
        if (board == m.root.get())
            board = nullptr; // a PROM node right below the root has no board node
        out += format("%5s  %-15s  %-9s  %s\n", board_number(board).c_str(),
                      string_property(board, "board-type").c_str(), p.write_enabled ? "enabled" : "protected",
                      revisions(p.storage.data()).c_str());
    }
    return out;
}

} // namespace simfront
