#include "program/prom/manifest.h"

#include "platform/host.h"
#include "platform/libc.h"
#include "program/util.h"

namespace {

// The CRC polynomial of POSIX cksum, most significant bit first.
constexpr uint32_t CKSUM_POLYNOMIAL = 0x04C11DB7u;

// The CRC of each byte value, made by the compiler: a constant table, not
// one filled at start-up.
struct CrcTable {
    uint32_t of[256];
    constexpr CrcTable() : of() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 0x80000000u) != 0 ? (c << 1) ^ CKSUM_POLYNOMIAL : c << 1;
            of[i] = c;
        }
    }
};
constexpr CrcTable crc_table;

// Runs the CRC over one more byte.
uint32_t crc_step(uint32_t crc, unsigned byte) {
    return (crc << 8) ^ crc_table.of[((crc >> 24) ^ byte) & 0xFFu];
}

// The deepest nesting a manifest holds: the document, its list of boards, a
// board, its sections, a section; anything deeper is no manifest.
constexpr int MAX_DEPTH = 5;

// The longest key of a manifest, its NUL included; a longer one is none of them.
constexpr size_t KEY_SIZE = 16;

// Where the reading of a document stands.
struct Reader {
    const char* p;
    const char* end;
};

void skip_blanks(Reader& r) {
    while (r.p < r.end && (*r.p == ' ' || *r.p == '\t' || *r.p == '\n' || *r.p == '\r'))
        ++r.p;
}

// Takes the character c after any blanks; false, taking nothing, when another comes.
bool take(Reader& r, char c) {
    skip_blanks(r);
    if (r.p == r.end || *r.p != c)
        return false;
    ++r.p;
    return true;
}

// Takes the word (true, false, null) after any blanks.
bool take_word(Reader& r, const char* word) {
    skip_blanks(r);
    size_t n = strlen(word);
    if (static_cast<size_t>(r.end - r.p) < n || memcmp(r.p, word, n) != 0)
        return false;
    r.p += n;
    return true;
}

// The value of a hexadecimal digit, or -1.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads a string into out (size bytes, its NUL included; null: only read
// past). Save writes every byte outside printable ASCII as \u00XX, so an
// escape of a code above 0xFF is not of a manifest. False when it is no
// string or does not fit.
bool read_string(Reader& r, char* out, size_t size) {
    if (!take(r, '"'))
        return false;
    size_t n = 0;
    while (r.p < r.end) {
        unsigned char c = static_cast<unsigned char>(*r.p++);
        if (c == '"') {
            if (out != nullptr)
                out[n] = '\0';
            return true;
        }
        if (c < 0x20)
            return false;
        if (c == '\\') {
            if (r.p == r.end)
                return false;
            char e = *r.p++;
            switch (e) {
                case '"':
                case '\\':
                case '/': c = static_cast<unsigned char>(e); break;
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                case 'u': {
                    unsigned code = 0;
                    for (int i = 0; i < 4; ++i) {
                        int d = r.p < r.end ? hex_value(*r.p++) : -1;
                        if (d < 0)
                            return false;
                        code = code * 16 + static_cast<unsigned>(d);
                    }
                    if (code == 0 || code > 0xFF)
                        return false;
                    c = static_cast<unsigned char>(code);
                    break;
                }
                default: return false;
            }
        }
        if (out != nullptr) {
            if (n + 1 >= size)
                return false;
            out[n] = static_cast<char>(c);
        }
        ++n;
    }
    return false;
}

// Reads an integer without fraction or exponent: its sign and magnitude,
// which must fit 32 bits.
bool read_integer(Reader& r, bool& negative, uint32_t& magnitude) {
    skip_blanks(r);
    negative = r.p < r.end && *r.p == '-';
    if (negative)
        ++r.p;
    if (r.p == r.end || *r.p < '0' || *r.p > '9')
        return false;
    magnitude = 0;
    while (r.p < r.end && *r.p >= '0' && *r.p <= '9') {
        uint32_t digit = static_cast<uint32_t>(*r.p++ - '0');
        if (magnitude > 429496729u || (magnitude == 429496729u && digit > 5))
            return false;
        magnitude = magnitude * 10 + digit;
    }
    return r.p == r.end || (*r.p != '.' && *r.p != 'e' && *r.p != 'E');
}

bool skip_value(Reader& r, int depth);

// Reads past the members of an object or the items of an array, whose
// opening bracket is taken, to its closing one.
bool skip_members(Reader& r, int depth, bool object) {
    if (take(r, object ? '}' : ']'))
        return true;
    do {
        if (object && (!read_string(r, nullptr, 0) || !take(r, ':')))
            return false;
        if (!skip_value(r, depth))
            return false;
    } while (take(r, ','));
    return take(r, object ? '}' : ']');
}

// Reads past one value of any kind, nested at most MAX_DEPTH - depth deep.
bool skip_value(Reader& r, int depth) {
    skip_blanks(r);
    if (r.p == r.end)
        return false;
    if (*r.p == '{' || *r.p == '[') {
        bool object = *r.p++ == '{';
        return depth < MAX_DEPTH && skip_members(r, depth + 1, object);
    }
    if (*r.p == '"')
        return read_string(r, nullptr, 0);
    bool negative;
    uint32_t magnitude;
    return take_word(r, "true") || take_word(r, "false") || take_word(r, "null") ||
           read_integer(r, negative, magnitude);
}

// The fields of one board's entry that are there, and the name of its copy.
struct Fields {
    bool board, type, file, size, cksum;
    char name[COPY_NAME_SIZE];
};

// Reads the member of a board's entry named key into e.
bool read_entry_member(Reader& r, const char* key, ManifestEntry& e, Fields& seen) {
    bool negative;
    uint32_t magnitude;
    if (strcmp(key, "board") == 0) {
        seen.board = true;
        if (!read_integer(r, negative, magnitude) || magnitude > (negative ? 0x80000000u : 0x7FFFFFFFu))
            return false;
        e.board = negative ? -static_cast<long>(magnitude - 1) - 1 : static_cast<long>(magnitude);
        return true;
    }
    if (strcmp(key, "type") == 0) {
        seen.type = true;
        return read_string(r, e.type, sizeof e.type);
    }
    if (strcmp(key, "file") == 0) {
        seen.file = true;
        e.has_copy = !take_word(r, "null");
        return !e.has_copy || read_string(r, seen.name, sizeof seen.name);
    }
    if (strcmp(key, "size") == 0) {
        seen.size = true;
        if (!read_integer(r, negative, magnitude) || negative || magnitude > 0x7FFFFFFFu)
            return false;
        e.size = static_cast<long>(magnitude);
        return true;
    }
    if (strcmp(key, "cksum") == 0) {
        seen.cksum = true;
        if (!read_integer(r, negative, magnitude) || negative)
            return false;
        e.cksum = magnitude;
        return true;
    }
    return skip_value(r, 3);
}

// Reads one board's entry into e.
bool read_entry(Reader& r, ManifestEntry& e) {
    Fields seen{};
    if (!take(r, '{'))
        return false;
    if (!take(r, '}')) {
        do {
            char key[KEY_SIZE];
            if (!read_string(r, key, sizeof key) || !take(r, ':') || !read_entry_member(r, key, e, seen))
                return false;
        } while (take(r, ','));
        if (!take(r, '}'))
            return false;
    }
    if (!seen.board || !seen.type || !seen.file)
        return false;
    if (!e.has_copy)
        return true;
    // The copy is the board's file of its folder, named by its number.
    char expected[COPY_NAME_SIZE];
    copy_name(expected, sizeof expected, e.board);
    return seen.size && seen.cksum && strcmp(seen.name, expected) == 0;
}

// A new entry, cleared; running out of memory ends the process with status 1.
ManifestEntry* new_entry() {
    ManifestEntry* e = static_cast<ManifestEntry*>(malloc(sizeof(ManifestEntry)));
    if (e == nullptr)
        exit(kelvane::_error(nullptr, "out of memory"));
    memset(e, 0, sizeof *e);
    return e;
}

// Reads the list of boards, whose '[' is taken, onto *tail.
bool read_boards(Reader& r, ManifestEntry**& tail) {
    if (take(r, ']'))
        return true;
    do {
        ManifestEntry* e = new_entry();
        *tail = e;
        tail = &e->next;
        if (!read_entry(r, *e))
            return false;
    } while (take(r, ','));
    return take(r, ']');
}

// Whether two entries with a copy share a board number.
bool shared_number(const ManifestEntry* entries) {
    for (const ManifestEntry* a = entries; a != nullptr; a = a->next)
        for (const ManifestEntry* b = a->next; b != nullptr; b = b->next)
            if (a->has_copy && b->has_copy && a->board == b->board)
                return true;
    return false;
}

// Reads the whole document onto *entries.
bool read_document(Reader& r, ManifestEntry** entries) {
    ManifestEntry** tail = entries;
    bool boards = false;
    if (!take(r, '{'))
        return false;
    if (!take(r, '}')) {
        do {
            char key[KEY_SIZE];
            if (!read_string(r, key, sizeof key) || !take(r, ':'))
                return false;
            if (strcmp(key, "boards") == 0) {
                if (boards || !take(r, '[') || !read_boards(r, tail))
                    return false;
                boards = true;
            } else if (!skip_value(r, 1)) {
                return false;
            }
        } while (take(r, ','));
        if (!take(r, '}'))
            return false;
    }
    skip_blanks(r);
    return boards && r.p == r.end;
}

} // namespace

uint32_t posix_cksum(const unsigned char* data, size_t size) {
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i)
        crc = crc_step(crc, data[i]);
    // Then the length, least significant byte first, as few bytes as it takes.
    for (size_t n = size; n != 0; n >>= 8)
        crc = crc_step(crc, static_cast<unsigned>(n & 0xFFu));
    return ~crc;
}

void copy_name(char* buf, size_t size, long board) {
    kvh_snprintf(buf, size, "board-%ld.img", board);
}

bool read_manifest(const char* text, size_t length, ManifestEntry** entries, long* error_at) {
    Reader r{text, text + length};
    *entries = nullptr;
    if (read_document(r, entries) && !shared_number(*entries))
        return true;
    *error_at = static_cast<long>(r.p - text);
    forget_manifest(*entries);
    *entries = nullptr;
    return false;
}

void forget_manifest(ManifestEntry* entries) {
    while (entries != nullptr) {
        ManifestEntry* next = entries->next;
        free(entries);
        entries = next;
    }
}
