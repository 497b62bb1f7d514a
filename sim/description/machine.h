// The simulated server as data: everything the program and the driver can
// observe of one machine. The description loader fills it from a machine
// description; the device-tree device, kernel statistics, chips, kernel and
// firmware serve from it. Tests may also build one directly. A running
// machine's parts only read it: what changes as the machine runs (a fault's
// count, the NVRAM index) is the part's own, and a test that changes the
// description of a running machine (a fault set, a variable renamed) finds
// the parts serving it as it is now.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Chip timing, chosen per machine.
enum class Timing {
    fast,      // an embedded operation completes after a few status reads
    datasheet, // typical data-sheet times on the virtual clock
};

// One injectable chip fault.
struct ChipFault {
    enum class Kind {
        sector_wont_erase,   // erase of sectors first..last (numbers 0..7) ends in DQ5
        byte_wont_program,   // program of offsets first..last ends in DQ5
        byte_silently_fails, // program reports success, the byte keeps its old value
        stuck_bits,          // reads of offsets first..last show (data & ~mask) | (value & mask)
        never_finishes,      // every embedded operation stays busy, without DQ5
        slow,                // every embedded operation takes factor times as long
    };
    Kind kind;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint8_t mask = 0;
    std::uint8_t value = 0;
    double factor = 1.0;
    // Operations it strikes before it heals; -1 for ever. An operation in its
    // scope (an erase of one of its sectors, a program of one of its offsets,
    // any operation for never_finishes and slow; for stuck_bits an erase of a
    // sector holding them) is struck while fewer than `times` have been; the
    // first one after that heals it, so stuck bits stay visible until then.
    int times = -1;
};

// How one chip is built and what is wrong with it.
struct ChipConfig {
    std::uint8_t protected_sectors = 0; // bit n: sector n is protected
    // Programming a 1 over a stored 0: true ends in DQ5, false reports
    // success and leaves the 0 (only a read-back sees it).
    bool zero_to_one_sets_dq5 = true;
    std::vector<ChipFault> faults;
};

// A named property of a device-tree node: its value bytes as the device
// delivers them (strings with their NUL, integers in the machine's order).
struct Property {
    std::string name;
    std::vector<std::uint8_t> value;

    // The value as a 4-byte integer in the machine's order; none for a value
    // of another size.
    std::optional<std::uint32_t> integer() const {
        std::uint32_t v;
        if (value.size() != sizeof v)
            return std::nullopt;
        std::memcpy(&v, value.data(), sizeof v);
        return v;
    }
};

// One register set of a node ("reg").
struct RegSet {
    std::uint64_t phys = 0;
    std::uint64_t size = 0;
    bool unmappable = false;   // ddi_map_regs fails for it
    bool size_unknown = false; // ddi_dev_regsize fails for it
};

// A device-tree node. Node ids are nonzero and unique within a machine.
struct Node {
    std::uint32_t id = 0;
    Node* parent = nullptr;
    std::vector<Property> props; // in the order the device enumerates them
    std::vector<RegSet> regs;
    std::vector<std::unique_ptr<Node>> children;

    // The property name; null when the node has none.
    const Property* find(std::string_view name) const {
        for (const Property& p : props)
            if (p.name == name)
                return &p;
        return nullptr;
    }
    Property* find(std::string_view name) { return const_cast<Property*>(static_cast<const Node*>(this)->find(name)); }

    // The property name as a 4-byte integer; none without the property or
    // for one of another size.
    std::optional<std::uint32_t> integer(std::string_view name) const {
        const Property* p = find(name);
        return p == nullptr ? std::nullopt : p->integer();
    }

    // The "name" property as text, up to its first NUL; empty without one.
    std::string name() const {
        const Property* p = find("name");
        if (p == nullptr)
            return {};
        return std::string(p->value.begin(), std::find(p->value.begin(), p->value.end(), std::uint8_t{0}));
    }
};

// A power cut: the process is killed (SIGKILL) as the nth operation of its
// kind in its range begins, leaving that operation in progress.
struct PowerCut {
    bool erase = false; // an erase of sectors first..last, else programming of offsets first..last
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    int nth = 1; // counted in this run
};

// A board's flash PROM: the chip behind a "quarlet" node's register set 0.
struct Prom {
    Node* node = nullptr;      // the "quarlet" node
    bool write_enabled = true; // its board status register's bit 5
    ChipConfig chip;
    std::span<std::uint8_t> storage; // 512 KiB: the chip's array
    std::string file;                // backing file in a machine folder, or empty
    std::vector<PowerCut> power_cuts;
    // A machine folder's record of the chip's operation in progress, beside
    // the PROM file (sim/description/chip_record.h); empty outside a machine folder.
    std::string chip_state_file;
    // What the description says the PROM holds, made only when it is
    // needed: not for a machine folder's PROM whose file exists.
    std::function<std::shared_ptr<const std::vector<std::uint8_t>>()> contents;
    // The node's "version" property is the one the PROM's first header gives,
    // filled in once the storage holds the PROM's bytes.
    bool version_from_header = false;
};

// One board-controller statistic: module "unix", name "zdv".
struct KstatInstance {
    int instance = 0;
    std::optional<std::uint32_t> bsr; // absent: no "bsr" named value
    bool read_fails = false;
};

// The type of an NVRAM configuration variable, as the firmware keeps it.
// Its values are held as their text ("true"/"false", a decimal number).
enum class NvramType {
    string,
    boolean,
    number,
};

// One NVRAM configuration variable.
struct NvramVariable {
    std::string name;
    std::string current;
    std::optional<std::string> default_value; // none: marked no-default
    bool getopt_fails = false;                // OPROMGETOPT fails for it
    NvramType type = NvramType::string;
};

// A device-tree or ioctl request that the system fails.
struct FailingRequest {
    int request = 0;      // OPROM* code
    std::string argument; // property or option name; empty: any
    int error = 0;        // errno value (the build host's)
    // Only on the walk-th open of /dev/openprom (1, 2, ...; each walk of the
    // device tree opens it once); 0: on every open.
    int walk = 0;
    // Only the nth request it matches (1, 2, ...) in a run; 0: every one.
    int nth = 0;

    bool operator==(const FailingRequest&) const = default;
};

// Faults of the system as the process meets them: its device-tree device,
// its kernel statistics, its mappings and page locking.
struct SystemFaults {
    int openprom_busy = 0;       // opens of /dev/openprom answering EAGAIN first
    int openprom_open_error = 0; // then this errno for every open (0: none)
    std::vector<FailingRequest> failing_requests;
    bool kstat_open_fails = false;
    bool mmap_fails = false;
    bool mlockall_fails = false;
};

// Faults of the kernel's driver services, which the quarlet driver calls.
struct KernelFaults {
    int soft_state_init_error = 0; // ddi_soft_state_init answers this kernel error
    int mod_install_error = 0;     // mod_install answers this kernel error
    bool soft_state_zalloc_fails = false;
    bool soft_state_get_fails = false; // ddi_get_soft_state finds nothing
    bool minor_node_fails = false;     // ddi_create_minor_node answers -1
    // kmem_zalloc succeeds this often more (counted from the boot, or from
    // when a test sets it while the machine runs), then fails; -1: no limit.
    int kmem_allocations_left = -1;
    bool kpfnum_invalid = false; // hat_getkpfnum finds no frame (PFN_INVALID)
};

// The owner and mode the kernel gives the board devices /dev/quarlet:*.
struct DeviceAccess {
    int owner = 0;        // user id
    int group = 0;        // group id
    unsigned mode = 0600; // permission bits
};

struct Machine {
    std::string source; // where the description came from, for messages
    std::string folder; // machine folder, or empty
    std::string hw_class = "zim4u";
    std::string platform = "VORQ,Ostrel-Server";
    Timing timing = Timing::fast;
    int uid = 0; // the process's user id; 0 is the superuser
    int gid = 0; // the process's group id
    DeviceAccess board_devices;
    // Chooses the bits an interrupted operation leaves (sim/description/chip_record.h).
    std::uint64_t power_cut_seed = 1;

    std::unique_ptr<Node> root;
    std::vector<Prom> proms;
    std::vector<KstatInstance> kstats;

    std::vector<NvramVariable> nvram;
    bool config_default_service = false; // firmware offers "VORQ,config-default"
    bool service_writes_results = true;  // the service fills its result cells
    // The length the service reports for every default, whatever the value
    // (a firmware answering garbage); none: the value's own.
    std::optional<std::uint32_t> service_length;
    // Whether OPROMGETOPT and OPROMNXTOPT count the terminating NUL in the
    // sizes they answer (the end of the variables is size 0 either way).
    bool option_sizes_count_nul = false;

    SystemFaults faults;
    KernelFaults kernel_faults;

    // Storage of PROMs not backed by a machine folder's files.
    std::vector<std::unique_ptr<std::uint8_t[]>> owned_storage;
    // Shared mappings of a machine folder's PROM files; released (unmapped)
    // with the machine, the file keeping what the chip last stored.
    std::vector<std::shared_ptr<void>> backing;
};

} // namespace sim
