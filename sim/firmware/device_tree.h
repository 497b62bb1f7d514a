// The firmware's device tree: the machine's nodes by the ids the firmware
// hands out, and its steps through them as /dev/openprom asks for them
// (OPROMCHILD, OPROMNEXT).
#pragma once

#include "sim/description/machine.h"

#include <cstdint>
#include <map>

namespace sim {

class DeviceTree {
public:
    // The tree of m, indexed once at the boot: the nodes of a running machine
    // stay as booted.
    explicit DeviceTree(const Machine& m);
    DeviceTree(const DeviceTree&) = delete;
    DeviceTree& operator=(const DeviceTree&) = delete;

    // The node of id; null for an id the firmware never handed out (0 among them).
    const Node* node(std::uint32_t id) const;
    // The id of n's first child, n null standing for the node above the root
    // (whose child is the first node below the root in this system); 0 when
    // there is none.
    std::uint32_t child(const Node* n) const;
    // The id of n's next sibling, n null standing for the node before the
    // root (whose next is the root); 0 when there is none.
    std::uint32_t next(const Node* n) const;

private:
    void index(const Node* n);

    const Node* root_;
    std::map<std::uint32_t, const Node*> nodes_;
};

} // namespace sim
