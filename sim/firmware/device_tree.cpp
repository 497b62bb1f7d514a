// The firmware's device tree: its nodes by id and its steps through them.
#include "sim/firmware/device_tree.h"

#include <memory>

namespace sim {

DeviceTree::DeviceTree(const Machine& m) : root_(m.root.get()) {
    index(root_);
}

void DeviceTree::index(const Node* n) {
    if (!n)
        return;
    nodes_[n->id] = n;
    for (const auto& c : n->children)
        index(c.get());
}

const Node* DeviceTree::node(std::uint32_t id) const {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : it->second;
}

std::uint32_t DeviceTree::child(const Node* n) const {
    const Node* of = n ? n : root_;
    return of && !of->children.empty() ? of->children.front()->id : 0;
}

std::uint32_t DeviceTree::next(const Node* n) const {
    if (!n)
        return root_ ? root_->id : 0;
    if (n->parent) {
        const auto& sibs = n->parent->children;
        for (std::size_t i = 0; i + 1 < sibs.size(); ++i)
            if (sibs[i].get() == n)
                return sibs[i + 1]->id;
    }
    return 0;
}

} // namespace sim
