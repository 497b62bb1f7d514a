#include "program/prom/text.h"

#include "platform/host.h"
#include "platform/libc.h"
#include "program/util.h"

namespace {

// Makes room for n more bytes and the NUL after them.
void reserve(Text& t, size_t n) {
    if (t.length + n + 1 <= t.capacity)
        return;
    size_t capacity = t.capacity == 0 ? 4096 : t.capacity;
    while (capacity < t.length + n + 1)
        capacity *= 2;
    char* data = static_cast<char*>(malloc(capacity));
    if (data == nullptr)
        exit(kelvane::_error(nullptr, "out of memory"));
    if (t.data != nullptr) {
        memcpy(data, t.data, t.length + 1);
        free(t.data);
    }
    t.data = data;
    t.capacity = capacity;
}

// Appends the n bytes at s.
void add_bytes(Text& t, const char* s, size_t n) {
    reserve(t, n);
    memcpy(t.data + t.length, s, n);
    t.length += n;
    t.data[t.length] = '\0';
}

} // namespace

void text_add(Text& t, const char* s) {
    add_bytes(t, s, strlen(s));
}

void text_add_int(Text& t, long v) {
    char digits[32];
    kvh_snprintf(digits, sizeof digits, "%ld", v);
    text_add(t, digits);
}

void text_add_json_string(Text& t, const char* s) {
    text_add(t, "\"");
    for (const char* p = s; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            char escaped[3] = {'\\', static_cast<char>(c), '\0'};
            text_add(t, escaped);
        } else if (c < 0x20 || c >= 0x7F) {
            // A byte outside printable ASCII is taken as the Latin-1 character
            // of its value, so that the document is valid UTF-8 whatever a
            // device-tree property holds.
            char escaped[8];
            kvh_snprintf(escaped, sizeof escaped, "\\u%04x", c);
            text_add(t, escaped);
        } else {
            add_bytes(t, p, 1);
        }
    }
    text_add(t, "\"");
}

void text_free(Text& t) {
    free(t.data);
    t = Text{};
}
