#include "image/board_types.h"

const BoardType* board_type_by_code(int code) {
    for (const BoardType& t : board_types)
        if (t.code == code)
            return &t;
    return nullptr;
}

const BoardType* board_type_by_name(std::string_view name) {
    for (const BoardType& t : board_types)
        if (name == t.name)
            return &t;
    return nullptr;
}

const char* board_type_name(int code) {
    const BoardType* t = board_type_by_code(code);
    return t != nullptr ? t->name : UNKNOWN_BOARD_TYPE_NAME;
}

std::uint32_t second_section_offset(int code) {
    const BoardType* t = board_type_by_code(code);
    return t != nullptr ? t->second_offset : 0;
}

const char* board_description(int code) {
    const BoardType* t = board_type_by_code(code);
    return t != nullptr ? t->description : UNKNOWN_BOARD_DESCRIPTION;
}
