// The PROMs of a machine description: what each holds (a generated image,
// a file, erased, or bytes), its chip's build and faults, its power cuts, and
// their places on the bus.
#include "sim/description/description_reader.h"

#include "hardware/am29f040.h"
#include "sim/description/chip_record.h"
#include "sim/description/description.h"

#include <array>
#include <map>

namespace sim {
namespace {

// A generated image, made once per (type, version, date) in a process: a
// machine of sixteen boards of six types generates six, and a machine
// folder's board whose PROM file exists none.
std::shared_ptr<const std::vector<std::uint8_t>> generated_image(int type, std::optional<ImageVersion> v,
                                                                 std::optional<ImageDate> d) {
    using Key = std::array<int, 11>;
    static std::map<Key, std::shared_ptr<const std::vector<std::uint8_t>>> made;
    Key key = {type,
               v.has_value(),
               v ? v->major : 0,
               v ? v->minor : 0,
               v ? v->micro : 0,
               d.has_value(),
               d ? d->year : 0,
               d ? d->month : 0,
               d ? d->day : 0,
               d ? d->hour : 0,
               d ? d->minute : 0};
    auto it = made.find(key);
    if (it == made.end())
        it = made.emplace(key, std::make_shared<const std::vector<std::uint8_t>>(generate_image(type, v, d))).first;
    return it->second;
}

} // namespace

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

    auto out = std::make_shared<std::vector<std::uint8_t>>(PROM_IMAGE_SIZE, 0xFF);
    auto ready = [out] { return std::shared_ptr<const std::vector<std::uint8_t>>(out); };
    if (std::optional<bool> e = boolean(*t, "erased")) {
        if (!*e)
            fail(*t->get("erased"), "erased = false says nothing; leave it out and give the contents");
        return ready;
    }
    if (std::optional<std::string> f = string(*t, "file")) {
        std::string path = f->starts_with('/') ? *f : base_dir_ + "/" + *f;
        std::string why = read_regular_file(path, PROM_IMAGE_SIZE, true, *out);
        if (!why.empty())
            fail(*t->get("file"), "cannot read PROM file " + quoted(path) + ": " + why);
        return ready;
    }
    const toml::node& b = *t->get("bytes");
    std::int64_t offset = integer(*t, "offset", 0, PROM_IMAGE_SIZE - 1).value_or(0);
    if (!b.is_array())
        fail(b, quoted("bytes") + " must be an array of integers 0 to 255");
    const toml::array& a = *b.as_array();
    if (static_cast<std::size_t>(offset) + a.size() > PROM_IMAGE_SIZE)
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
            fail(*f->get("times"),
                 quoted("times") + " is how many operations the fault strikes: 1 or more, or -1 for ever");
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
        cut.last = static_cast<std::uint32_t>(
            integer(*c, "last", cut.first, top).value_or(c->contains("first") ? cut.first : top));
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

} // namespace sim
