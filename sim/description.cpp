#include "sim/description.h"

#include "hardware/am29f040.h"
#include "hardware/board_status.h"
#include "image/format.h"
#include "platform/ddi.h"
#include "platform/openprom.h"
#include "platform/quarlet.h"
#include "sim/power_cut.h"
#include "sim/prom_image.h"
#include "sim/runtime.h"

#include <toml++/toml.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <map>
#include <set>

namespace sim {
namespace {

// Node ids start high, as a real firmware's do, so an id never passes for a
// small count and a sign slip in a caller shows.
constexpr std::uint32_t FIRST_NODE_ID = 0xF0000040;
constexpr std::uint32_t NODE_ID_STEP = 0x40;
// Where the shorthand places board i's PROM when its description gives no
// register set: one 4 GiB slot per board, as the board's address decode does.
constexpr std::uint64_t BOARD_PROM_BASE = 0x1E000000000ull;
constexpr std::uint64_t BOARD_PROM_STRIDE = 0x100000000ull;
constexpr const char* DEFAULT_PROM_MODEL = "AMD,Am29F040";
// A property value repeated from a text is at most as long as a PROM: far
// beyond any request buffer, and a bound on what one line can make.
constexpr std::uint64_t MAX_PROPERTY_SIZE = IMAGE_SIZE;
// A description may spell out every byte of several PROMs; beyond this it is
// not a description (a device, a log file named by mistake).
constexpr std::uint64_t MAX_DESCRIPTION_SIZE = 64u << 20;

// The error numbers a description may name.
struct ErrnoName {
    const char* name;
    int value;
};
constexpr ErrnoName errno_names[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"EIO", EIO},       {"ENXIO", ENXIO},
    {"EBADF", EBADF},   {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM}, {"EACCES", EACCES},
    {"EFAULT", EFAULT}, {"EBUSY", EBUSY},   {"ENODEV", ENODEV}, {"EINVAL", EINVAL},
    {"ENFILE", ENFILE}, {"EMFILE", EMFILE}, {"ENOTTY", ENOTTY}, {"ENOSPC", ENOSPC},
};

struct RequestName {
    const char* name;
    int code;
};
constexpr RequestName request_names[] = {
    {"OPROMGETOPT", OPROMGETOPT}, {"OPROMNXTOPT", OPROMNXTOPT}, {"OPROMNEXT", OPROMNEXT},
    {"OPROMCHILD", OPROMCHILD},   {"OPROMGETPROP", OPROMGETPROP}, {"PROMGETDEFAULT", PROMGETDEFAULT},
};

// The reading of one description: where messages point and what has been
// built so far.
class Reader {
public:
    Reader(Machine& m, std::string source, std::string base_dir)
        : m_(m), source_(std::move(source)), base_dir_(std::move(base_dir)) {}

    void read(const toml::table& top);

private:
    struct PromPlace {
        std::size_t index; // into m_.proms
        std::uint64_t phys, size;
        std::uint32_t line;
    };

    [[noreturn]] void fail(const toml::source_region& where, const std::string& what) const {
        throw DescriptionError(source_ + ":" + std::to_string(where.begin.line) + ": " + what);
    }
    [[noreturn]] void fail(const toml::node& n, const std::string& what) const { fail(n.source(), what); }

    void check_keys(const toml::table& t, const char* context, std::initializer_list<std::string_view> allowed) const;
    std::optional<std::int64_t> integer(const toml::table& t, std::string_view key, std::int64_t min,
                                        std::int64_t max) const;
    std::optional<std::string> string(const toml::table& t, std::string_view key) const;
    std::optional<bool> boolean(const toml::table& t, std::string_view key) const;
    const toml::table* table(const toml::table& t, std::string_view key) const;
    std::vector<const toml::table*> tables(const toml::table& t, std::string_view key) const;
    int errno_value(const toml::node& n) const;

    std::unique_ptr<Node> node(const toml::table& t, Node* parent);
    std::unique_ptr<Node> raw_node(const toml::table& t, Node* parent);
    std::unique_ptr<Node> board(const toml::table& t, Node* parent);
    std::unique_ptr<Node> new_node(Node* parent, const char* name);
    void properties(const toml::table& props, Node& n);
    std::vector<std::uint8_t> property_value(const toml::node& v, std::string_view name) const;
    std::vector<RegSet> regs(const toml::table& t) const;
    void prom(const toml::table* t, const toml::node& where, Node& n, int default_type, bool write_enabled,
              bool raw, std::uint32_t place_line);
    std::function<std::shared_ptr<const std::vector<std::uint8_t>>()> prom_contents(const toml::table* t,
                                                                                    const toml::node& where,
                                                                                    int default_type) const;
    ChipConfig chip(const toml::table* t) const;
    std::vector<PowerCut> power_cuts(const toml::table& prom) const;
    void add_kstat(const KstatInstance& k, const toml::node& where);
    void kstats(const toml::table& top);
    void nvram(const toml::table& top);
    void firmware(const toml::table& top);
    void faults(const toml::table& top);
    void kernel(const toml::table& top);
    int kernel_error_value(const toml::node& n) const;
    void check_prom_places() const;

    Machine& m_;
    std::string source_;
    std::string base_dir_;
    std::uint32_t next_id_ = FIRST_NODE_ID;
    int boards_ = 0; // shorthand boards so far
    std::set<int> instances_;
    std::vector<PromPlace> places_;
};

// s with its control characters written as escapes (\n, \x1b), so that a
// message quoting a description's text stays one line.
std::string one_line(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", u);
            out += esc;
        }
    }
    return out;
}

std::string quoted(std::string_view s) {
    // Appended piece by piece: GCC 12 at -O3 warns wrongly (-Wrestrict) about
    // a literal + std::string concatenation.
    std::string q;
    q.reserve(s.size() + 2);
    q += '\'';
    q += one_line(s);
    q += '\'';
    return q;
}

const char* kind_of(const toml::node& n) {
    switch (n.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a number";
    case toml::node_type::boolean: return "a boolean";
    default: return "a date or time";
    }
}

void append_cell(std::vector<std::uint8_t>& v, std::uint32_t x) {
    std::uint8_t b[4];
    std::memcpy(b, &x, 4); // the machine's own byte order, as the device delivers integers
    v.insert(v.end(), b, b + 4);
}

std::vector<std::uint8_t> string_value(std::string_view s) {
    std::vector<std::uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

// A generated image, made once per (type, version, date) in a process: a
// machine of sixteen boards of six types generates six, and a machine
// folder's board whose PROM file exists none.
std::shared_ptr<const std::vector<std::uint8_t>> generated_image(int type, std::optional<ImageVersion> v,
                                                                 std::optional<ImageDate> d) {
    using Key = std::array<int, 11>;
    static std::map<Key, std::shared_ptr<const std::vector<std::uint8_t>>> made;
    Key key = {type,        v.has_value(), v ? v->major : 0, v ? v->minor : 0, v ? v->micro : 0, d.has_value(),
               d ? d->year : 0, d ? d->month : 0, d ? d->day : 0,   d ? d->hour : 0,  d ? d->minute : 0};
    auto it = made.find(key);
    if (it == made.end())
        it = made.emplace(key, std::make_shared<const std::vector<std::uint8_t>>(generate_image(type, v, d))).first;
    return it->second;
}

Property* find_prop(Node& n, std::string_view name) {
    for (Property& p : n.props)
        if (p.name == name)
            return &p;
    return nullptr;
}

void set_prop(Node& n, std::string_view name, std::vector<std::uint8_t> value) {
    if (Property* p = find_prop(n, name))
        p->value = std::move(value);
    else
        n.props.push_back(Property{std::string(name), std::move(value)});
}

std::vector<std::uint8_t> reg_property(const std::vector<RegSet>& regs) {
    std::vector<std::uint8_t> v;
    for (const RegSet& r : regs) {
        append_cell(v, static_cast<std::uint32_t>(r.phys >> 32));
        append_cell(v, static_cast<std::uint32_t>(r.phys));
        append_cell(v, static_cast<std::uint32_t>(r.size));
    }
    return v;
}

// Reads the regular file at path into out: exactly size bytes when exact,
// else at most size. Checked before a byte is read, so a device or a huge
// file is refused, not read whole. Returns why it cannot be used, or "".
std::string read_regular_file(const std::string& path, std::uint64_t size, bool exact, std::vector<std::uint8_t>& out) {
    // Non-blocking, so that a FIFO named by mistake does not hang the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    struct stat st;
    std::string why;
    if (::fstat(fd, &st) != 0)
        why = std::string("cannot read: ") + std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    else if (exact && static_cast<std::uint64_t>(st.st_size) != size)
        why = "holds " + std::to_string(st.st_size) + " bytes, not " + std::to_string(size);
    else if (static_cast<std::uint64_t>(st.st_size) > size)
        why = "holds " + std::to_string(st.st_size) + " bytes, more than " + std::to_string(size);
    if (why.empty()) {
        out.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < out.size()) {
            ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                why = n < 0 ? std::string("cannot read: ") + std::strerror(errno) : "changed size while read";
                break;
            }
            got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return why;
}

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
std::optional<TextFault> text_fault(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size(), i = 0;
    while (i < n && s[i] < 0x80)
        ++i;
    if (i == n)
        return std::nullopt;
    unsigned char c = s[i];
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF; // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0; // no overlong form
        if (c == 0xED)
            hi = 0x9F; // no surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F; // nothing above U+10FFFF
    } else {
        return TextFault{i, false};
    }
    if (i + len > n || s[i + 1] < lo || s[i + 1] > hi)
        return TextFault{i, false};
    char32_t cp = c & (0x7Fu >> len);
    for (std::size_t k = 1; k < len; ++k) {
        if (s[i + k] < 0x80 || s[i + k] > 0xBF)
            return TextFault{i, false};
        cp = cp << 6 | (s[i + k] & 0x3Fu);
    }
    return TextFault{i, true, cp};
}

void Reader::check_keys(const toml::table& t, const char* context,
                        std::initializer_list<std::string_view> allowed) const {
    for (auto&& [key, value] : t) {
        bool known = false;
        for (std::string_view a : allowed)
            known = known || key.str() == a;
        if (!known)
            fail(key.source(), "unknown key " + quoted(key.str()) + " in " + context);
    }
}

std::optional<std::int64_t> Reader::integer(const toml::table& t, std::string_view key, std::int64_t min,
                                            std::int64_t max) const {
    const toml::node* n = t.get(key);
    if (!n)
        return std::nullopt;
    if (!n->is_integer())
        fail(*n, quoted(key) + " must be an integer, not " + kind_of(*n));
    std::int64_t v = n->as_integer()->get();
    if (v < min || v > max)
        fail(*n, quoted(key) + " = " + std::to_string(v) + " is out of range (" + std::to_string(min) + " to " +
                     std::to_string(max) + ")");
    return v;
}

std::optional<std::string> Reader::string(const toml::table& t, std::string_view key) const {
    const toml::node* n = t.get(key);
    if (!n)
        return std::nullopt;
    if (!n->is_string())
        fail(*n, quoted(key) + " must be a string, not " + kind_of(*n));
    return n->as_string()->get();
}

std::optional<bool> Reader::boolean(const toml::table& t, std::string_view key) const {
    const toml::node* n = t.get(key);
    if (!n)
        return std::nullopt;
    if (!n->is_boolean())
        fail(*n, quoted(key) + " must be true or false, not " + kind_of(*n));
    return n->as_boolean()->get();
}

const toml::table* Reader::table(const toml::table& t, std::string_view key) const {
    const toml::node* n = t.get(key);
    if (!n)
        return nullptr;
    if (!n->is_table())
        fail(*n, quoted(key) + " must be a table, not " + kind_of(*n));
    return n->as_table();
}

std::vector<const toml::table*> Reader::tables(const toml::table& t, std::string_view key) const {
    std::vector<const toml::table*> out;
    const toml::node* n = t.get(key);
    if (!n)
        return out;
    if (!n->is_array_of_tables())
        fail(*n, quoted(key) + " must be an array of tables ([[" + std::string(key) + "]]), not " + kind_of(*n));
    for (const toml::node& e : *n->as_array())
        out.push_back(e.as_table());
    return out;
}

int Reader::errno_value(const toml::node& n) const {
    if (!n.is_string())
        fail(n, "an error must be named as a string such as \"EIO\", not " + std::string(kind_of(n)));
    const std::string& s = n.as_string()->get();
    for (const ErrnoName& e : errno_names)
        if (s == e.name)
            return e.value;
    fail(n, "unknown error name " + quoted(s));
}

// A kernel error number named as in errno_value: the kernel's own numbering.
int Reader::kernel_error_value(const toml::node& n) const {
    int host = errno_value(n);
    struct Pair {
        int host, kernel;
    };
    const Pair pairs[] = {{EPERM, ddi::kerr::perm},   {EIO, ddi::kerr::io},       {ENXIO, ddi::kerr::nxio},
                          {EAGAIN, ddi::kerr::again}, {ENOMEM, ddi::kerr::nomem}, {EFAULT, ddi::kerr::fault},
                          {EBUSY, ddi::kerr::busy},   {ENODEV, ddi::kerr::nodev}, {EINVAL, ddi::kerr::inval},
                          {ENOTTY, ddi::kerr::notty}};
    for (const Pair& p : pairs)
        if (p.host == host)
            return p.kernel;
    fail(n, quoted(n.as_string()->get()) + " is no error the kernel's services return");
}

std::unique_ptr<Node> Reader::new_node(Node* parent, const char* name) {
    auto n = std::make_unique<Node>();
    n->id = next_id_;
    next_id_ += NODE_ID_STEP;
    n->parent = parent;
    if (name)
        n->props.push_back(Property{"name", string_value(name)});
    return n;
}

std::vector<std::uint8_t> Reader::property_value(const toml::node& v, std::string_view name) const {
    std::vector<std::uint8_t> out;
    if (const auto* s = v.as_string())
        return string_value(s->get());
    if (const auto* i = v.as_integer()) {
        std::int64_t x = i->get();
        if (x < std::numeric_limits<std::int32_t>::min() || x > std::numeric_limits<std::uint32_t>::max())
            fail(v, "property " + quoted(name) + " = " + std::to_string(x) + " does not fit 32 bits");
        append_cell(out, static_cast<std::uint32_t>(x));
        return out;
    }
    if (const auto* a = v.as_array()) {
        for (const toml::node& e : *a) {
            if (!e.is_integer())
                fail(e, "property " + quoted(name) + ": an array value holds integers only");
            std::vector<std::uint8_t> cell = property_value(e, name);
            out.insert(out.end(), cell.begin(), cell.end());
        }
        return out;
    }
    if (const auto* t = v.as_table()) {
        check_keys(*t, "a property value table", {"bytes", "text", "repeat", "nul"});
        bool has_bytes = t->contains("bytes"), has_text = t->contains("text");
        if (has_bytes == has_text)
            fail(v, "property " + quoted(name) + ": give either bytes = [...] or text = \"...\"");
        if (has_bytes) {
            if (t->contains("repeat") || t->contains("nul"))
                fail(v, "property " + quoted(name) + ": repeat and nul go with text, not bytes");
            const toml::node& b = *t->get("bytes");
            if (!b.is_array())
                fail(b, quoted("bytes") + " must be an array of integers 0 to 255");
            for (const toml::node& e : *b.as_array()) {
                if (!e.is_integer() || e.as_integer()->get() < 0 || e.as_integer()->get() > 255)
                    fail(e, "property " + quoted(name) + ": bytes are integers 0 to 255");
                out.push_back(static_cast<std::uint8_t>(e.as_integer()->get()));
            }
            return out;
        }
        std::string text = *string(*t, "text");
        std::int64_t repeat = integer(*t, "repeat", 1, 1 << 20).value_or(1);
        bool nul = boolean(*t, "nul").value_or(true);
        // Checked before anything is built: 1048576 repeats of a long text
        // would otherwise ask for gigabytes.
        std::uint64_t total = static_cast<std::uint64_t>(text.size()) * static_cast<std::uint64_t>(repeat) + nul;
        if (total > MAX_PROPERTY_SIZE)
            fail(*t->get("repeat"), "property " + quoted(name) + ": " + std::to_string(repeat) + " times " +
                                        std::to_string(text.size()) + " bytes make " + std::to_string(total) +
                                        "; a value holds at most " + std::to_string(MAX_PROPERTY_SIZE));
        out.reserve(static_cast<std::size_t>(total));
        for (std::int64_t r = 0; r < repeat; ++r)
            out.insert(out.end(), text.begin(), text.end());
        if (nul)
            out.push_back(0);
        return out;
    }
    fail(v, "property " + quoted(name) + " cannot be " + kind_of(v) +
                ": use a string, an integer, an array of integers or a table");
}

void Reader::properties(const toml::table& props, Node& n) {
    for (auto&& [key, value] : props)
        set_prop(n, key.str(), property_value(value, key.str()));
}

std::vector<RegSet> Reader::regs(const toml::table& t) const {
    std::vector<RegSet> out;
    for (const toml::table* r : tables(t, "reg")) {
        check_keys(*r, "a register set", {"phys", "size", "unmappable", "size-unknown"});
        RegSet s;
        auto phys = integer(*r, "phys", 0, std::numeric_limits<std::int64_t>::max());
        auto size = integer(*r, "size", 1, std::numeric_limits<std::uint32_t>::max());
        if (!phys || !size)
            fail(*r, "a register set needs phys and size");
        s.phys = static_cast<std::uint64_t>(*phys);
        s.size = static_cast<std::uint64_t>(*size);
        s.unmappable = boolean(*r, "unmappable").value_or(false);
        s.size_unknown = boolean(*r, "size-unknown").value_or(false);
        out.push_back(s);
    }
    if (out.size() > 16)
        fail(*t.get("reg"), "a node has at most 16 register sets");
    return out;
}

std::unique_ptr<Node> Reader::node(const toml::table& t, Node* parent) {
    return t.contains("board") ? board(t, parent) : raw_node(t, parent);
}

std::unique_ptr<Node> Reader::raw_node(const toml::table& t, Node* parent) {
    check_keys(t, "a node", {"name", "props", "reg", "child", "prom"});
    std::optional<std::string> name = string(t, "name");
    std::unique_ptr<Node> n = new_node(parent, name ? name->c_str() : nullptr);
    if (const toml::table* props = table(t, "props")) {
        if (name && props->contains("name"))
            fail(*props->get("name"), "the node's name is given twice (name and props.name)");
        properties(*props, *n);
    }
    n->regs = regs(t);
    if (!n->regs.empty() && !find_prop(*n, "reg"))
        n->props.push_back(Property{"reg", reg_property(n->regs)});
    for (const toml::table* c : tables(t, "child"))
        n->children.push_back(node(*c, n.get()));
    if (const toml::table* p = table(t, "prom")) {
        if (n->regs.empty())
            fail(*p, "a node with a prom needs a register set (reg) for it");
        prom(p, *p, *n, 0, true, true, static_cast<std::uint32_t>(t.get("reg")->source().begin.line));
    }
    return n;
}

std::unique_ptr<Node> Reader::board(const toml::table& t, Node* parent) {
    check_keys(t, "a board",
               {"board", "type", "portid", "model", "version", "omit", "props", "write-enabled", "instance", "bsr",
                "kstat", "reg", "quarlet", "quarlet-position", "child", "prom"});
    const int index = boards_++;
    const toml::node& where = *t.get("board");
    if (index >= board_status::BOARD_SLOTS)
        fail(where, "board " + std::to_string(index + 1) + " of the description: the platform has " +
                        std::to_string(board_status::BOARD_SLOTS) + " board slots, so a machine has at most " +
                        std::to_string(board_status::BOARD_SLOTS) + " boards");
    int number = static_cast<int>(*integer(t, "board", std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max()));
    std::optional<std::string> type = string(t, "type");
    if (!type)
        fail(t, "a board needs a type, such as type = \"cpu\"");
    std::optional<std::int64_t> portid =
        integer(t, "portid", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());

    std::set<std::string> omit;
    if (const toml::node* o = t.get("omit")) {
        if (!o->is_array())
            fail(*o, quoted("omit") + " must be an array of property names");
        for (const toml::node& e : *o->as_array()) {
            static const std::set<std::string> omittable = {"board#", "qpt-portid", "board-type", "model", "version"};
            if (!e.is_string() || !omittable.count(e.as_string()->get()))
                fail(e, "omit names board#, qpt-portid, board-type, model or version");
            omit.insert(e.as_string()->get());
        }
    }

    std::unique_ptr<Node> zdv = new_node(parent, "zdv");
    if (!omit.count("board#"))
        set_prop(*zdv, "board#", property_value(*t.get("board"), "board#"));
    if (portid && !omit.count("qpt-portid"))
        set_prop(*zdv, "qpt-portid", property_value(*t.get("portid"), "qpt-portid"));
    if (!omit.count("board-type"))
        set_prop(*zdv, "board-type", string_value(*type));
    if (const toml::table* props = table(t, "props"))
        properties(*props, *zdv);

    for (const toml::table* c : tables(t, "child"))
        zdv->children.push_back(node(*c, zdv.get()));

    bool write_enabled = boolean(t, "write-enabled").value_or(true);
    if (boolean(t, "quarlet").value_or(true)) {
        std::int64_t pos = integer(t, "quarlet-position", 0, std::numeric_limits<std::int32_t>::max()).value_or(0);
        if (static_cast<std::size_t>(pos) > zdv->children.size())
            fail(*t.get("quarlet-position"), "quarlet-position " + std::to_string(pos) + " is past the board's " +
                                                 std::to_string(zdv->children.size()) + " other children");
        std::unique_ptr<Node> q = new_node(zdv.get(), "quarlet");
        q->regs = regs(t);
        if (q->regs.empty())
            q->regs.push_back(RegSet{BOARD_PROM_BASE + BOARD_PROM_STRIDE * static_cast<std::uint64_t>(index),
                                     am29f040::CHIP_SIZE, false, false});
        q->props.push_back(Property{"reg", reg_property(q->regs)});
        if (!omit.count("model"))
            set_prop(*q, "model", string_value(string(t, "model").value_or(DEFAULT_PROM_MODEL)));
        const toml::node& place = t.contains("reg") ? *t.get("reg") : where;
        prom(table(t, "prom"), *t.get("type"), *q, image_type_code(*type), write_enabled, false,
             static_cast<std::uint32_t>(place.source().begin.line));
        if (!omit.count("version")) {
            if (std::optional<std::string> v = string(t, "version")) {
                set_prop(*q, "version", string_value(*v));
            } else {
                // The firmware reports the version it finds in the PROM's
                // first header: filled in once the PROM's bytes are known.
                set_prop(*q, "version", {});
                m_.proms.back().version_from_header = true;
            }
        }
        zdv->children.insert(zdv->children.begin() + pos, std::move(q));
    } else {
        for (std::string_view k : {"quarlet-position", "model", "version", "prom", "reg"})
            if (const toml::node* n = t.get(k))
                fail(*n, quoted(k) + " describes the quarlet node of a board that has none (quarlet = false)");
    }

    std::string kstat = string(t, "kstat").value_or("present");
    if (kstat != "present" && kstat != "absent" && kstat != "no-bsr" && kstat != "read-fails")
        fail(*t.get("kstat"), "kstat is \"present\", \"absent\", \"no-bsr\" or \"read-fails\", not " + quoted(kstat));
    if (kstat != "absent") {
        KstatInstance k;
        k.instance = static_cast<int>(integer(t, "instance", 0, 0x7FFFFFFF).value_or(index));
        bool by_portid = (number == -1 || omit.count("board#")) && portid;
        int numbered = by_portid ? static_cast<int>(*portid) : number;
        // -1 is no number at all; any other outside the field cannot be held.
        if (kstat != "no-bsr" && !t.contains("bsr") && (numbered < -1 || numbered >= board_status::BOARD_SLOTS))
            fail(by_portid ? *t.get("portid") : where,
                 "board number " + std::to_string(numbered) + " does not fit the board status register's " +
                     "board field (0 to " + std::to_string(board_status::BOARD_SLOTS - 1) + ")");
        if (kstat != "no-bsr")
            k.bsr = static_cast<std::uint32_t>(
                integer(t, "bsr", 0, 0xFFFFFFFF).value_or(board_status_register(numbered, write_enabled)));
        k.read_fails = kstat == "read-fails";
        add_kstat(k, t.contains("instance") ? *t.get("instance") : where);
    }
    return zdv;
}

std::function<std::shared_ptr<const std::vector<std::uint8_t>>()>
Reader::prom_contents(const toml::table* t, const toml::node& where, int default_type) const {
    int given = 0;
    for (std::string_view k : {"image", "file", "erased", "bytes"})
        given += t && t->contains(k);
    if (given > 1)
        fail(*t, "a prom holds one of image, file, erased or bytes");
    if (given == 0 && default_type == 0)
        fail(t ? t->source() : where.source(),
             "no carried image for this board's type: give prom.image, prom.file, prom.erased or prom.bytes");
    bool imaged = given == 0 || t->contains("image");
    if (t && !imaged)
        for (std::string_view k : {"version", "date"})
            if (const toml::node* n = t->get(k))
                fail(*n, quoted(k) + " stamps an image; this prom holds no image");
    if (t && !t->contains("bytes") && t->contains("offset"))
        fail(*t->get("offset"), quoted("offset") + " places bytes; this prom holds none");

    if (imaged) {
        int type = default_type;
        if (t && t->contains("image")) {
            type = image_type_code(*string(*t, "image"));
            if (type == 0)
                fail(*t->get("image"), "no image of type " + quoted(*string(*t, "image")) +
                                           " (cpu, dual-kort, qpt-kort, dual-pci, dual-kort-mivo+, qpt-kort-mivo+)");
        }
        std::optional<ImageVersion> version;
        std::optional<ImageDate> date;
        if (std::optional<std::string> v = t ? string(*t, "version") : std::nullopt) {
            version.emplace();
            if (!parse_section_version(*v, *version))
                fail(*t->get("version"), "version " + quoted(*v) + " is not major.minor.micro, each 0 to 255");
        }
        if (std::optional<std::string> d = t ? string(*t, "date") : std::nullopt) {
            date.emplace();
            if (!parse_section_date(*d, *date))
                fail(*t->get("date"), "date " + quoted(*d) + " is not \"YYYY/MM/DD HH:MM\"");
        }
        return [type, version, date] { return generated_image(type, version, date); };
    }

    auto out = std::make_shared<std::vector<std::uint8_t>>(IMAGE_SIZE, 0xFF);
    auto ready = [out] { return std::shared_ptr<const std::vector<std::uint8_t>>(out); };
    if (std::optional<bool> e = boolean(*t, "erased")) {
        if (!*e)
            fail(*t->get("erased"), "erased = false says nothing; leave it out and give the contents");
        return ready;
    }
    if (std::optional<std::string> f = string(*t, "file")) {
        std::string path = f->starts_with('/') ? *f : base_dir_ + "/" + *f;
        std::string why = read_regular_file(path, IMAGE_SIZE, true, *out);
        if (!why.empty())
            fail(*t->get("file"), "cannot read PROM file " + quoted(path) + ": " + why);
        return ready;
    }
    const toml::node& b = *t->get("bytes");
    std::int64_t offset = integer(*t, "offset", 0, IMAGE_SIZE - 1).value_or(0);
    if (!b.is_array())
        fail(b, quoted("bytes") + " must be an array of integers 0 to 255");
    const toml::array& a = *b.as_array();
    if (static_cast<std::size_t>(offset) + a.size() > IMAGE_SIZE)
        fail(b, "bytes run past the end of the 512 KiB PROM");
    std::size_t i = static_cast<std::size_t>(offset);
    for (const toml::node& e : a) {
        if (!e.is_integer() || e.as_integer()->get() < 0 || e.as_integer()->get() > 255)
            fail(e, "PROM bytes are integers 0 to 255");
        (*out)[i++] = static_cast<std::uint8_t>(e.as_integer()->get());
    }
    return ready;
}

ChipConfig Reader::chip(const toml::table* t) const {
    ChipConfig c;
    if (!t)
        return c;
    if (const toml::node* p = t->get("protected-sectors")) {
        if (!p->is_array())
            fail(*p, quoted("protected-sectors") + " must be an array of sector numbers 0 to 7");
        for (const toml::node& e : *p->as_array()) {
            if (!e.is_integer() || e.as_integer()->get() < 0 || e.as_integer()->get() >= am29f040::SECTOR_COUNT)
                fail(e, "protected sectors are numbered 0 to 7");
            c.protected_sectors = static_cast<std::uint8_t>(c.protected_sectors | 1u << e.as_integer()->get());
        }
    }
    c.zero_to_one_sets_dq5 = boolean(*t, "zero-to-one-sets-dq5").value_or(true);
    static const std::map<std::string, ChipFault::Kind> kinds = {
        {"sector-wont-erase", ChipFault::Kind::sector_wont_erase},
        {"byte-wont-program", ChipFault::Kind::byte_wont_program},
        {"byte-silently-fails", ChipFault::Kind::byte_silently_fails},
        {"stuck-bits", ChipFault::Kind::stuck_bits},
        {"never-finishes", ChipFault::Kind::never_finishes},
        {"slow", ChipFault::Kind::slow},
    };
    for (const toml::table* f : tables(*t, "fault")) {
        check_keys(*f, "a chip fault", {"kind", "first", "last", "mask", "value", "factor", "times"});
        std::optional<std::string> kind = string(*f, "kind");
        if (!kind || !kinds.count(*kind))
            fail(f->contains("kind") ? f->get("kind")->source() : f->source(),
                 "a chip fault's kind is sector-wont-erase, byte-wont-program, byte-silently-fails, "
                 "stuck-bits, never-finishes or slow");
        ChipFault cf;
        cf.kind = kinds.at(*kind);
        bool sectors = cf.kind == ChipFault::Kind::sector_wont_erase;
        bool ranged = sectors || cf.kind == ChipFault::Kind::byte_wont_program ||
                      cf.kind == ChipFault::Kind::byte_silently_fails || cf.kind == ChipFault::Kind::stuck_bits;
        std::int64_t top = sectors ? am29f040::SECTOR_COUNT - 1 : am29f040::CHIP_SIZE - 1;
        if (ranged) {
            std::optional<std::int64_t> first = integer(*f, "first", 0, top);
            if (!first)
                fail(*f, "a " + *kind + " fault needs first (and may give last)");
            cf.first = static_cast<std::uint32_t>(*first);
            cf.last = static_cast<std::uint32_t>(integer(*f, "last", *first, top).value_or(*first));
        } else {
            for (std::string_view k : {"first", "last"})
                if (const toml::node* n = f->get(k))
                    fail(*n, "a " + *kind + " fault strikes the whole chip; it takes no " + std::string(k));
        }
        if (cf.kind == ChipFault::Kind::stuck_bits) {
            cf.mask = static_cast<std::uint8_t>(integer(*f, "mask", 1, 255).value_or(0));
            if (cf.mask == 0)
                fail(*f, "a stuck-bits fault needs mask (the stuck bits) and value");
            cf.value = static_cast<std::uint8_t>(integer(*f, "value", 0, 255).value_or(0));
        } else {
            for (std::string_view k : {"mask", "value"})
                if (const toml::node* n = f->get(k))
                    fail(*n, quoted(k) + " goes with a stuck-bits fault only");
        }
        if (const toml::node* n = f->get("factor")) {
            if (cf.kind != ChipFault::Kind::slow)
                fail(*n, quoted("factor") + " goes with a slow fault only");
            if (n->is_integer())
                cf.factor = static_cast<double>(n->as_integer()->get());
            else if (n->is_floating_point())
                cf.factor = n->as_floating_point()->get();
            else
                fail(*n, quoted("factor") + " must be a number, not " + kind_of(*n));
            if (!(cf.factor > 0 && cf.factor <= 1e6))
                fail(*n, quoted("factor") + " must be above 0 and at most 1000000");
        } else if (cf.kind == ChipFault::Kind::slow) {
            fail(*f, "a slow fault needs factor, the times how much longer operations take");
        }
        cf.times = static_cast<int>(integer(*f, "times", -1, 0x7FFFFFFF).value_or(-1));
        if (cf.times == 0)
            fail(*f->get("times"), quoted("times") + " is how many operations the fault strikes: 1 or more, or -1 for ever");
        c.faults.push_back(cf);
    }
    return c;
}

std::vector<PowerCut> Reader::power_cuts(const toml::table& prom) const {
    std::vector<PowerCut> cuts;
    for (const toml::table* c : tables(prom, "power-cut")) {
        check_keys(*c, "a power cut", {"operation", "first", "last", "nth"});
        PowerCut cut;
        std::optional<std::string> op = string(*c, "operation");
        if (!op || (*op != "erase" && *op != "program"))
            fail(c->contains("operation") ? c->get("operation")->source() : c->source(),
                 "a power cut strikes during an operation = \"erase\" (of sectors first..last) or \"program\" "
                 "(of offsets first..last)");
        cut.erase = *op == "erase";
        std::int64_t top = cut.erase ? am29f040::SECTOR_COUNT - 1 : am29f040::CHIP_SIZE - 1;
        cut.first = static_cast<std::uint32_t>(integer(*c, "first", 0, top).value_or(0));
        cut.last = static_cast<std::uint32_t>(integer(*c, "last", cut.first, top).value_or(c->contains("first") ? cut.first : top));
        cut.nth = static_cast<int>(integer(*c, "nth", 1, 0x7FFFFFFF).value_or(1));
        if (cuts.size() == MAX_POWER_CUTS)
            fail(*c, "a PROM has at most " + std::to_string(MAX_POWER_CUTS) + " power cuts");
        cuts.push_back(cut);
    }
    return cuts;
}

void Reader::prom(const toml::table* t, const toml::node& where, Node& n, int default_type, bool write_enabled,
                  bool raw, std::uint32_t place_line) {
    if (t) {
        if (raw)
            check_keys(*t, "a prom",
                       {"image", "version", "date", "file", "erased", "bytes", "offset", "protected-sectors",
                        "zero-to-one-sets-dq5", "fault", "power-cut", "write-enabled"});
        else
            check_keys(*t, "a board's prom",
                       {"image", "version", "date", "file", "erased", "bytes", "offset", "protected-sectors",
                        "zero-to-one-sets-dq5", "fault", "power-cut"});
    }
    Prom p;
    p.node = &n;
    p.write_enabled = raw && t ? boolean(*t, "write-enabled").value_or(true) : write_enabled;
    p.chip = chip(t);
    if (t)
        p.power_cuts = power_cuts(*t);
    p.contents = prom_contents(t, where, default_type);
    places_.push_back(PromPlace{m_.proms.size(), n.regs[0].phys, n.regs[0].size, place_line});
    m_.proms.push_back(std::move(p));
}

void Reader::add_kstat(const KstatInstance& k, const toml::node& where) {
    if (!instances_.insert(k.instance).second)
        fail(where, "kstat instance " + std::to_string(k.instance) + " is given twice");
    m_.kstats.push_back(k);
}

void Reader::kstats(const toml::table& top) {
    for (const toml::table* t : tables(top, "kstat")) {
        check_keys(*t, "a kstat", {"instance", "bsr", "board", "write-enabled", "read-fails"});
        KstatInstance k;
        std::optional<std::int64_t> instance = integer(*t, "instance", 0, 0x7FFFFFFF);
        if (!instance)
            fail(*t, "a kstat needs its instance number");
        k.instance = static_cast<int>(*instance);
        std::optional<std::int64_t> bsr = integer(*t, "bsr", 0, 0xFFFFFFFF);
        std::optional<std::int64_t> board = integer(*t, "board", 0, board_status::BOARD_SLOTS - 1);
        if (bsr && board)
            fail(*t->get("board"), "give the register either as bsr or as board and write-enabled");
        if (t->contains("write-enabled") && !board)
            fail(*t->get("write-enabled"), quoted("write-enabled") + " goes with board");
        if (bsr)
            k.bsr = static_cast<std::uint32_t>(*bsr);
        else if (board)
            k.bsr = board_status_register(static_cast<int>(*board), boolean(*t, "write-enabled").value_or(true));
        k.read_fails = boolean(*t, "read-fails").value_or(false);
        add_kstat(k, *t->get("instance"));
    }
}

void Reader::nvram(const toml::table& top) {
    std::set<std::string> names;
    for (const toml::table* t : tables(top, "nvram")) {
        check_keys(*t, "an nvram variable", {"name", "current", "default", "no-default", "getopt-fails", "type"});
        NvramVariable v;
        std::optional<std::string> name = string(*t, "name");
        if (!name || name->empty())
            fail(*t, "an nvram variable needs a name");
        if (*name == "name")
            fail(*t->get("name"), "'name' is the options node's own name; the firmware always lists it first");
        if (!names.insert(*name).second)
            fail(*t->get("name"), "nvram variable " + quoted(*name) + " is given twice");
        v.name = *name;
        v.current = string(*t, "current").value_or("");
        std::optional<std::string> def = string(*t, "default");
        bool none = boolean(*t, "no-default").value_or(false);
        if (def.has_value() == none)
            fail(*t, "nvram variable " + quoted(*name) + " needs either default = \"...\" or no-default = true");
        v.default_value = def;
        v.getopt_fails = boolean(*t, "getopt-fails").value_or(false);
        if (std::optional<std::string> type = string(*t, "type")) {
            if (*type == "boolean")
                v.type = NvramType::boolean;
            else if (*type == "number")
                v.type = NvramType::number;
            else if (*type != "string")
                fail(*t->get("type"), "an nvram type is \"string\", \"boolean\" or \"number\", not " + quoted(*type));
        }
        // A typed variable's values are its text: "true"/"false", or a decimal number.
        auto valid = [&](const std::string& text) {
            if (v.type == NvramType::boolean)
                return text == "true" || text == "false";
            if (v.type == NvramType::number) {
                std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
                if (i == text.size() || text.size() - i > 18)
                    return false;
                for (; i < text.size(); ++i)
                    if (text[i] < '0' || text[i] > '9')
                        return false;
            }
            return true;
        };
        for (const char* key : {"current", "default"})
            if (std::optional<std::string> text = string(*t, key); text && !valid(*text))
                fail(*t->get(key), "nvram variable " + quoted(*name) + " is a " +
                                       (v.type == NvramType::boolean ? "boolean (\"true\" or \"false\")"
                                                                     : "number (decimal)") +
                                       ", not " + quoted(*text));
        if (!t->contains("current") && v.type != NvramType::string)
            v.current = v.type == NvramType::boolean ? "false" : "0";
        m_.nvram.push_back(v);
    }
}

void Reader::firmware(const toml::table& top) {
    const toml::table* t = table(top, "firmware");
    m_.config_default_service = true;
    m_.service_writes_results = true;
    if (!t)
        return;
    check_keys(*t, "[firmware]",
               {"config-default", "config-default-writes", "config-default-length", "option-sizes-count-nul"});
    m_.config_default_service = boolean(*t, "config-default").value_or(true);
    m_.service_writes_results = boolean(*t, "config-default-writes").value_or(true);
    if (std::optional<std::int64_t> len = integer(*t, "config-default-length", 0, 0xFFFFFFFF))
        m_.service_length = static_cast<std::uint32_t>(*len);
    m_.option_sizes_count_nul = boolean(*t, "option-sizes-count-nul").value_or(false);
}

void Reader::faults(const toml::table& top) {
    const toml::table* t = table(top, "faults");
    if (!t)
        return;
    check_keys(*t, "[faults]",
               {"openprom-busy", "openprom-error", "kstat-open-fails", "mmap-fails", "mlockall-fails",
                "kmem-exhausted", "request"});
    HostFaults& f = m_.faults;
    f.openprom_busy = static_cast<int>(integer(*t, "openprom-busy", 0, 1000000).value_or(0));
    if (const toml::node* e = t->get("openprom-error"))
        f.openprom_open_error = errno_value(*e);
    f.kstat_open_fails = boolean(*t, "kstat-open-fails").value_or(false);
    f.mmap_fails = boolean(*t, "mmap-fails").value_or(false);
    f.mlockall_fails = boolean(*t, "mlockall-fails").value_or(false);
    f.kmem_exhausted = boolean(*t, "kmem-exhausted").value_or(false);
    for (const toml::table* r : tables(*t, "request")) {
        check_keys(*r, "a failing request", {"request", "argument", "error", "walk", "nth"});
        FailingRequest fr;
        std::optional<std::string> name = string(*r, "request");
        bool known = false;
        for (const RequestName& n : request_names)
            if (name && *name == n.name) {
                fr.request = n.code;
                known = true;
            }
        if (!known)
            fail(name ? r->get("request")->source() : r->source(),
                 "a failing request names OPROMGETPROP, OPROMCHILD, OPROMNEXT, OPROMNXTOPT, OPROMGETOPT or "
                 "PROMGETDEFAULT");
        fr.argument = string(*r, "argument").value_or("");
        fr.error = r->contains("error") ? errno_value(*r->get("error")) : EIO;
        fr.walk = static_cast<int>(integer(*r, "walk", 1, 1000000).value_or(0));
        fr.nth = static_cast<int>(integer(*r, "nth", 1, 0x7FFFFFFF).value_or(0));
        if (fr.walk != 0 && fr.request == PROMGETDEFAULT)
            fail(*r->get("walk"), "PROMGETDEFAULT goes to a board device, not /dev/openprom: it takes no walk");
        f.failing_requests.push_back(fr);
    }
}

void Reader::kernel(const toml::table& top) {
    const toml::table* t = table(top, "kernel");
    if (!t)
        return;
    check_keys(*t, "[kernel]",
               {"device-owner", "device-group", "device-mode", "soft-state-init-error", "mod-install-error",
                "soft-state-zalloc-fails", "soft-state-get-fails", "minor-node-fails", "kmem-allocations",
                "kpfnum-invalid"});
    DeviceAccess& d = m_.board_devices;
    d.owner = static_cast<int>(integer(*t, "device-owner", 0, 0x7FFFFFFF).value_or(0));
    d.group = static_cast<int>(integer(*t, "device-group", 0, 0x7FFFFFFF).value_or(0));
    d.mode = static_cast<unsigned>(integer(*t, "device-mode", 0, 0777).value_or(0600));
    KernelFaults& k = m_.kernel_faults;
    if (const toml::node* e = t->get("soft-state-init-error"))
        k.soft_state_init_error = kernel_error_value(*e);
    if (const toml::node* e = t->get("mod-install-error"))
        k.mod_install_error = kernel_error_value(*e);
    k.soft_state_zalloc_fails = boolean(*t, "soft-state-zalloc-fails").value_or(false);
    k.soft_state_get_fails = boolean(*t, "soft-state-get-fails").value_or(false);
    k.minor_node_fails = boolean(*t, "minor-node-fails").value_or(false);
    k.kmem_allocations_left = static_cast<int>(integer(*t, "kmem-allocations", 0, 1000000).value_or(-1));
    k.kpfnum_invalid = boolean(*t, "kpfnum-invalid").value_or(false);
}

void Reader::check_prom_places() const {
    for (std::size_t i = 0; i < places_.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) {
            const PromPlace &a = places_[i], &b = places_[j];
            if (a.phys < b.phys + b.size && b.phys < a.phys + a.size)
                throw DescriptionError(source_ + ":" + std::to_string(a.line) +
                                       ": this PROM's register set overlaps the one of the PROM on line " +
                                       std::to_string(b.line));
        }
}

void Reader::read(const toml::table& top) {
    check_keys(top, "the machine", {"hardware-class", "platform", "timing", "uid", "gid", "power-cut-seed", "node",
                                    "kstat", "nvram", "firmware", "faults", "kernel"});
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

[[noreturn]] void fail_file(const std::string& path, const std::string& what) {
    throw DescriptionError(path + ": " + what);
}

// Gives p storage of its own, holding what the description says.
void own_one(Machine& m, Prom& p) {
    m.owned_storage.push_back(std::make_unique<std::uint8_t[]>(IMAGE_SIZE));
    std::memcpy(m.owned_storage.back().get(), p.contents()->data(), IMAGE_SIZE);
    p.storage = std::span<std::uint8_t>(m.owned_storage.back().get(), IMAGE_SIZE);
}

// Gives every PROM storage of its own, holding what the description says.
void own_storage(Machine& m) {
    for (Prom& p : m.proms)
        own_one(m, p);
}

// Sets each "version" property the firmware takes from its PROM's first
// header, now that the storage holds the PROM's bytes; a PROM without a
// header gives none.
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
            it->value = string_value(std::to_string(h.major) + "." + std::to_string(h.minor) + "." +
                                     std::to_string(h.micro));
        else
            props.erase(it);
    }
}

// Backs p by the file at path: created with p's contents when missing, then
// mapped shared, so the chip's array is the file's bytes. Read-only, a
// missing file leaves p its described contents and an existing one is
// mapped privately: what the chip stores then never reaches the file.
void back_by_file(Machine& m, Prom& p, const std::string& path, FolderAccess access) {
    bool read_only = access == FolderAccess::read_only;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (read_only) {
            own_one(m, p);
            return;
        }
        std::string tmp = path + ".new";
        std::FILE* f = std::fopen(tmp.c_str(), "wb");
        if (!f)
            fail_file(tmp, std::string("cannot create: ") + std::strerror(errno));
        bool ok = std::fwrite(p.contents()->data(), 1, IMAGE_SIZE, f) == IMAGE_SIZE;
        ok = std::fclose(f) == 0 && ok;
        // Renamed into place only once complete, so a run killed here leaves
        // no half-written PROM file for the next run to trust.
        if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0)
            fail_file(path, std::string("cannot write: ") + std::strerror(errno));
    }
    int fd = ::open(path.c_str(), read_only ? O_RDONLY : O_RDWR);
    if (fd < 0)
        fail_file(path, std::string("cannot open: ") + std::strerror(errno));
    if (::fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(IMAGE_SIZE)) {
        ::close(fd);
        fail_file(path, "holds " + std::to_string(st.st_size) + " bytes; a PROM file holds 524288");
    }
    void* base = ::mmap(nullptr, IMAGE_SIZE, PROT_READ | PROT_WRITE, read_only ? MAP_PRIVATE : MAP_SHARED, fd, 0);
    ::close(fd);
    if (base == MAP_FAILED)
        fail_file(path, std::string("cannot map: ") + std::strerror(errno));
    m.backing.push_back(std::shared_ptr<void>(base, [](void* b) { ::munmap(b, IMAGE_SIZE); }));
    p.storage = std::span<std::uint8_t>(static_cast<std::uint8_t*>(base), IMAGE_SIZE);
    p.file = path;
}

std::string parent_dir(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // A slash at position 0 needs its own case, because the substring before it would be empty:
    // "/m.toml" gives "/", while "a/m.toml" gives "a".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::unique_ptr<Machine> from_environment() {
    const char* named = std::getenv(MACHINE_ENV);
    try {
        if (!named || !*named)
            return default_machine();
        return load_machine(named);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvane-sim: %s\n", e.what());
        std::exit(2);
    }
}

struct InstallLoader {
    InstallLoader() { load_from_environment = from_environment; }
} install_loader;

} // namespace

// By the layout in the header, board 5 (binary 0101) sets bits 16 and 14. With the write enable in
// bit 5 and the fixed bits below, the register reads 0x00035321.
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

std::vector<std::string> prom_file_names(const Machine& m) {
    std::vector<int> numbers;
    std::map<int, int> uses;
    for (const Prom& p : m.proms) {
        int n = -1;
        const Property* b = p.node->parent ? p.node->parent->find("board#") : nullptr;
        if (b && b->value.size() == 4) {
            std::int32_t v;
            std::memcpy(&v, b->value.data(), 4);
            n = v;
        }
        numbers.push_back(n);
        ++uses[n];
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        char name[32];
        if (numbers[i] >= 0 && uses[numbers[i]] == 1)
            std::snprintf(name, sizeof name, "board-%x.prom", static_cast<unsigned>(numbers[i]));
        else
            std::snprintf(name, sizeof name, "prom-%zu.prom", i);
        names.push_back(name);
    }
    return names;
}

namespace {

// A description's machine, its PROMs' contents not yet in any storage.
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
        throw DescriptionError(source + ":" + std::to_string(e.source().begin.line) + ": " +
                               one_line(e.description()));
    }
    Reader(*m, source, base_dir).read(top);
    return m;
}

// The description file at path, read whole once it is known to be a regular
// file of a sane size.
std::string read_description(const std::string& path) {
    std::vector<std::uint8_t> text;
    // An empty reason means the read succeeded; anything else is the text for the message.
    std::string why = read_regular_file(path, MAX_DESCRIPTION_SIZE, false, text);
    if (!why.empty())
        fail_file(path, why);
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

} // namespace

std::unique_ptr<Machine> parse_description(std::string_view text, const std::string& source,
                                           const std::string& base_dir) {
    std::unique_ptr<Machine> m = parse_without_storage(text, source, base_dir);
    own_storage(*m);
    versions_from_headers(*m);
    return m;
}

std::unique_ptr<Machine> load_description_file(const std::string& path) {
    // Relative PROM file names are resolved against the folder of the description, not the
    // process's working directory.
    return parse_description(read_description(path), path, parent_dir(path));
}

std::unique_ptr<Machine> load_machine_folder(const std::string& dir, FolderAccess access) {
    std::string desc = dir + "/" + FOLDER_DESCRIPTION;
    struct stat st;
    // A folder becomes a machine only by kelvane-sim create, never because a
    // run was pointed at it.
    if (::stat(desc.c_str(), &st) != 0)
        fail_file(dir, "not a machine folder (no machine.toml); make one with kelvane-sim create");
    std::unique_ptr<Machine> m = parse_without_storage(read_description(desc), desc, parent_dir(desc));
    m->folder = dir;
    std::vector<std::string> names = prom_file_names(*m);
    for (std::size_t i = 0; i < m->proms.size(); ++i) {
        std::string path = dir + "/" + names[i];
        bool fresh = ::access(path.c_str(), F_OK) != 0;
        back_by_file(*m, m->proms[i], path, access);
        // A run killed mid-operation; read-only, a PROM without its file
        // keeps its described contents and no record is touched.
        if (access == FolderAccess::read_write || !fresh)
            keep_chip_state(*m, m->proms[i], i, chip_state_path(path), fresh);
    }
    versions_from_headers(*m);
    return m;
}

std::unique_ptr<Machine> load_machine(const std::string& path, FolderAccess access) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        fail_file(path, std::string("no such description file or machine folder (") + MACHINE_ENV + ")");
    if (S_ISDIR(st.st_mode))
        return load_machine_folder(path, access);
    return load_description_file(path);
}

std::unique_ptr<Machine> default_machine() {
    return parse_description(default_machine_description, "<default machine>");
}

} // namespace sim
