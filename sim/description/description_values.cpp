// The values of a machine description: the typed keys of its tables, error
// names, property values, and the checks of its text before the parser.
#include "sim/description/description_reader.h"

#include "platform/ddi.h"
#include "sim/description/description.h"
#include "sim/description/kernel_errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace sim {
namespace {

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

} // namespace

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

int Reader::kernel_error_value(const toml::node& n) const {
    int value = errno_value(n);
    for (const KernelError& e : KERNEL_ERRORS)
        if (e.host == value)
            return e.kernel;
    fail(n, quoted(n.as_string()->get()) + " is no error the kernel's services return");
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

} // namespace sim
