// The services' section of a machine description: NVRAM variables, the
// firmware's services, the system's faults, and the kernel's board devices
// and service faults.
#include "sim/description/description_reader.h"

#include "platform/openprom.h"
#include "platform/quarlet.h"
#include "sim/description/description.h"

#include <cerrno>

namespace sim {
namespace {

struct RequestName {
    const char* name;
    int code;
};
constexpr RequestName request_names[] = {
    {"OPROMGETOPT", OPROMGETOPT}, {"OPROMNXTOPT", OPROMNXTOPT},   {"OPROMNEXT", OPROMNEXT},
    {"OPROMCHILD", OPROMCHILD},   {"OPROMGETPROP", OPROMGETPROP}, {"PROMGETDEFAULT", PROMGETDEFAULT},
};

} // namespace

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
                fail(*t->get(key),
                     "nvram variable " + quoted(*name) + " is a " +
                         (v.type == NvramType::boolean ? "boolean (\"true\" or \"false\")" : "number (decimal)") +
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
               {"openprom-busy", "openprom-error", "kstat-open-fails", "mmap-fails", "mlockall-fails", "kmem-exhausted",
                "request"});
    SystemFaults& f = m_.faults;
    f.openprom_busy = static_cast<int>(integer(*t, "openprom-busy", 0, 1000000).value_or(0));
    if (const toml::node* e = t->get("openprom-error"))
        f.openprom_open_error = errno_value(*e);
    f.kstat_open_fails = boolean(*t, "kstat-open-fails").value_or(false);
    f.mmap_fails = boolean(*t, "mmap-fails").value_or(false);
    f.mlockall_fails = boolean(*t, "mlockall-fails").value_or(false);
    // Kernel memory that has run out is no allocation left, whatever the
    // kernel's section allows (read after this one).
    if (boolean(*t, "kmem-exhausted").value_or(false))
        m_.kernel_faults.kmem_allocations_left = 0;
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
    if (std::optional<std::int64_t> n = integer(*t, "kmem-allocations", 0, 1000000); n && k.kmem_allocations_left != 0)
        k.kmem_allocations_left = static_cast<int>(*n);
    k.kpfnum_invalid = boolean(*t, "kpfnum-invalid").value_or(false);
}

} // namespace sim
