// The device tree of a machine description: nodes given whole, the board
// shorthand (a "zdv" controller with its "quarlet" PROM node and its
// statistic) and the statistics of their own.
#include "sim/description/description_reader.h"

#include "hardware/am29f040.h"
#include "hardware/board_status.h"
#include "sim/description/description.h"

#include <limits>

namespace sim {
namespace {

// Where the shorthand places board i's PROM when its description gives no
// register set: one 4 GiB slot per board, as the board's address decode does.
constexpr std::uint64_t BOARD_PROM_BASE = 0x1E000000000ull;
constexpr std::uint64_t BOARD_PROM_STRIDE = 0x100000000ull;
constexpr const char* DEFAULT_PROM_MODEL = "AMD,Am29F040";

// Sets n's property name to value, adding it when n has none.
void set_prop(Node& n, std::string_view name, std::vector<std::uint8_t> value) {
    if (Property* p = n.find(name))
        p->value = std::move(value);
    else
        n.props.push_back(Property{std::string(name), std::move(value)});
}

// A "reg" property's value for regs: each set as phys high, phys low, size.
std::vector<std::uint8_t> reg_property(const std::vector<RegSet>& regs) {
    std::vector<std::uint8_t> v;
    for (const RegSet& r : regs) {
        append_cell(v, static_cast<std::uint32_t>(r.phys >> 32));
        append_cell(v, static_cast<std::uint32_t>(r.phys));
        append_cell(v, static_cast<std::uint32_t>(r.size));
    }
    return v;
}

} // namespace

std::unique_ptr<Node> Reader::new_node(Node* parent, const char* name) {
    auto n = std::make_unique<Node>();
    n->id = next_id_;
    next_id_ += NODE_ID_STEP;
    n->parent = parent;
    if (name)
        n->props.push_back(Property{"name", string_value(name)});
    return n;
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
    if (!n->regs.empty() && !n->find("reg"))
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
    int number = static_cast<int>(
        *integer(t, "board", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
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

} // namespace sim
