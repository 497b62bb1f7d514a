// A node's unit address and device path, as the firmware tree gives them.
#include "sim/description/device_path.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace sim {

std::optional<std::uint32_t> board_number(const Node& n) {
    std::optional<std::uint32_t> board = n.integer("board#");
    if (!board || *board == 0xFFFFFFFFu)
        board = n.integer("qpt-portid");
    if (!board || *board == 0xFFFFFFFFu)
        return std::nullopt;
    return board;
}

std::string unit_address(const Node& n) {
    char text[32];
    const Property* reg = n.find("reg");
    std::uint32_t cells[2];
    bool registers = true;
    if (reg != nullptr && reg->value.size() >= sizeof cells) {
        std::memcpy(cells, reg->value.data(), sizeof cells);
    } else if (!n.regs.empty()) {
        // A node built without its "reg" property: the register sets the
        // kernel maps, in the cells the property would hold.
        cells[0] = static_cast<std::uint32_t>(n.regs.front().phys >> 32);
        cells[1] = static_cast<std::uint32_t>(n.regs.front().phys);
    } else {
        registers = false;
    }
    if (registers) {
        std::snprintf(text, sizeof text, "%x,%x", static_cast<unsigned>(cells[0]), static_cast<unsigned>(cells[1]));
        return text;
    }
    std::optional<std::uint32_t> board = board_number(n);
    if (!board)
        return "";
    std::snprintf(text, sizeof text, "%x,0", static_cast<unsigned>(*board));
    return text;
}

std::string device_path(const Node* n) {
    if (n == nullptr || n->parent == nullptr)
        return "";
    std::string unit = unit_address(*n);
    return device_path(n->parent) + "/" + n->name() + (unit.empty() ? "" : "@" + unit);
}

} // namespace sim
