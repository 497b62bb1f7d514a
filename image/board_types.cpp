/*
 * Lookups scan the constant board_types table from the start, by code or by name; the accessors
 * that take a code go through board_type_by_code and put a fallback in place of a null result.
 */
#include "image/board_types.h"

const BoardType* board_type_by_code(int code) {
    for (const BoardType& t : board_types)
        if (t.code == code)
            return &t;
    return nullptr;
}

const BoardType* board_type_by_name(const char* name) {
    for (const BoardType& t : board_types) {
        const char* a = name;
        const char* b = t.name;
        while (*a != '\0' && *a == *b)
            ++a, ++b;
        // Equal characters here can only be both NULs; "cpux" against "cpu" stops with 'x' against
        // NUL.
        if (*a == *b)
            return &t;
    }
    return nullptr;
}

const char* board_type_name(int code) {
    const BoardType* t = board_type_by_code(code);
    return t != nullptr ? t->name : UNKNOWN_BOARD_TYPE_NAME;
}

uint32_t second_section_offset(int code) {
    const BoardType* t = board_type_by_code(code);
    return t != nullptr ? t->second_offset : 0;
}

const char* board_description(int code) {
    const BoardType* t = board_type_by_code(code);
    return t != nullptr ? t->description : UNKNOWN_BOARD_DESCRIPTION;
}
