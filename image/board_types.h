// The board types an image is made for: the code in a first section header,
// the name boards carry in their "board-type" property, where the second
// section starts, and the description the revision listings print.
#pragma once

#include <stdint.h>

// One known board-type code.
struct BoardType {
    int8_t code;
    const char* name;
    uint32_t second_offset;
    const char* description;
};
// The CPU board's code: the board whose firmware release the program checks
// against its warn threshold (program/warn_version.h).
inline constexpr int8_t CPU_BOARD_TYPE = 1;
// clang-format off
constexpr BoardType board_types[] = {
    {CPU_BOARD_TYPE, "cpu", 0x40000, "CPU/Memory"},
    {2, "dual-kort", 0x70000, "I/O Type 1"},
    {3, "qpt-kort", 0x70000, "I/O Type 2"},
    {4, "dual-pci", 0x70000, "I/O Type 3"},
    {5, "dual-kort-mivo+", 0x70000, "I/O Type 4"},
    {6, "qpt-kort-mivo+", 0x70000, "I/O Type 5"},
};
// clang-format on

// The name and the description given a code that is no board type's.
inline constexpr const char* UNKNOWN_BOARD_TYPE_NAME = "unknown";
inline constexpr const char* UNKNOWN_BOARD_DESCRIPTION = "(unknown)";

// The board type of a header's type code; null for any other code.
const BoardType* board_type_by_code(int code);

// The board type named name (exactly, case and all); null for any other name.
const BoardType* board_type_by_name(const char* name);

// The name of a type code: "unknown" for a code that is no board type's.
const char* board_type_name(int code);

// Where the second section of an image of this type code starts; 0 (the
// first header again) for a code that is no board type's.
uint32_t second_section_offset(int code);

// The description the listings print for a type code: "(unknown)" for a
// code that is no board type's.
const char* board_description(int code);
