#include "program/prom/commands.h"

#include "image/board_types.h"
#include "image/format.h"
#include "platform/host.h"
#include "platform/libc.h"
#include "program/amd29f040.h"
#include "program/checksum.h"
#include "program/cycle.h"
#include "program/prom/boards.h"
#include "program/prom/manifest.h"
#include "program/prom/text.h"
#include "program/util.h"
#include "program/walk.h"
#include "program/window.h"

#include <stdarg.h>

namespace {

// The exit status of a failure.
constexpr int STATUS_FAILED = 1;

// The revision text of a header, for the listings and the questions.
struct Revision {
    // An array inside a struct can be returned by value. The temporary lives to the end of the
    // full expression, so two revisions can be formatted in one kvh_printf call without sharing a
    // buffer.
    char text[64];
};

// "NAME V.v.m YYYY/MM/DD HH:MM" of h.
Revision revision(const PromSectionHeader& h) {
    Revision r;
    revision_text(h, r.text, sizeof r.text);
    return r;
}

// The board type whose image a board of type type takes.
const char* image_type(const char* type) {
    // A "mem" board takes the "cpu" image, so a file whose header names "cpu" matches both kinds
    // of board; other types stand for themselves.
    return strcmp(type, "mem") == 0 ? "cpu" : type;
}

// ---- JSON -------------------------------------------------------------------

// A section as {"name", "version", "date"}, or null when its header has no magic.
void json_section(Text& t, const PromSectionHeader& h) {
    // Without the magic the other header fields mean nothing, so none of them is printed.
    if (h.magic != PROM_MAGIC) {
        text_add(t, "null");
        return;
    }
    char name[PSH_NAME_SIZE + 1];
    printable_name(h, name);
    char version[16];
    kvh_snprintf(version, sizeof version, "%d.%d.%d", h.major, h.minor, h.micro);
    char date[24];
    kvh_snprintf(date, sizeof date, "%04d/%02d/%02d %02d:%02d", h.year, h.month, h.day, h.hour, h.minute);
    text_add(t, "{\"name\": ");
    text_add_json_string(t, name);
    text_add(t, ", \"version\": ");
    text_add_json_string(t, version);
    text_add(t, ", \"date\": ");
    text_add_json_string(t, date);
    text_add(t, "}");
}

// Both sections as {"first", "second"}, or null when present is false.
void json_sections(Text& t, const PromSectionHeader (&h)[2], bool present) {
    // Taking a reference to an array of exactly two headers lets the compiler refuse any other
    // count. A section without magic inside a present pair still becomes null by itself.
    if (!present) {
        text_add(t, "null");
        return;
    }
    text_add(t, "{\"first\": ");
    json_section(t, h[0]);
    text_add(t, ", \"second\": ");
    json_section(t, h[1]);
    text_add(t, "}");
}

// A JSON truth value.
const char* json_bool(bool b) {
    return b ? "true" : "false";
}

// The name the documents give an action.
const char* action_name(Action a) {
    switch (a) {
        case Action::update: return "update";
        case Action::current: return "current";
        case Action::no_image: return "no-image";
        case Action::write_protected: return "write-protected";
        case Action::duplicate: return "duplicate";
    }
    // Reached only by a value outside the enumerators. With no default case above, a compiler can
    // warn when a new Action is not given a name.
    return "update";
}

// The fields every document gives of a board: number, type, node, device,
// the sections in its PROM and their checksums.
void json_board_head(Text& t, const BoardRecord& r) {
    text_add(t, "{\"board\": ");
    text_add_int(t, r.board);
    text_add(t, ", \"type\": ");
    text_add_json_string(t, r.type);
    text_add(t, ", \"path\": ");
    text_add_json_string(t, r.node_path);
    text_add(t, ", \"device\": ");
    text_add_json_string(t, r.device);
    text_add(t, ",\n     \"current\": ");
    // Null covers both a board that was not read and one whose first header lacks its magic. The
    // second kind still gets a checksums object below, since its bytes were summed.
    json_sections(t, r.current, r.read && r.valid_code);
    text_add(t, ",\n     \"checksums\": ");
    if (r.read) {
        text_add(t, "{\"first\": ");
        text_add(t, json_bool(r.checksum[0]));
        text_add(t, ", \"second\": ");
        text_add(t, json_bool(r.checksum[1]));
        text_add(t, "}");
    } else {
        text_add(t, "null");
    }
}

// A document's opening brace and its platform.
void json_open(Text& t) {
    text_add(t, "{\"platform\": ");
    text_add_json_string(t, SERVED_PLATFORM);
    text_add(t, ",\n");
}

// ---- list -----------------------------------------------------------------

// The listing of list --json.
void json_listing(Text& t, const BoardRecord* records) {
    json_open(t);
    text_add(t, " \"boards\": [");
    for (const BoardRecord* r = records; r != nullptr; r = r->next) {
        // The separator goes in front of an entry, so the first gets none and no comma is left
        // before the closing bracket.
        text_add(t, r == records ? "\n    " : ",\n    ");
        json_board_head(t, *r);
        text_add(t, ",\n     \"write_enabled\": ");
        // The sense is turned round: write_protect 0 gives true, 1 gives false, and -1, as for a
        // duplicate, gives null.
        text_add(t, r->write_protect == 0 ? "true" : r->write_protect == 1 ? "false" : "null");
        text_add(t, ",\n     \"carried\": ");
        json_sections(t, r->carried, r->image != nullptr);
        text_add(t, ",\n     \"action\": ");
        text_add_json_string(t, action_name(r->action));
        text_add(t, "}");
    }
    // An empty list closes on the line it was opened, as "boards": []; otherwise the bracket gets
    // a line of its own.
    text_add(t, records != nullptr ? "\n ]}\n" : "]}\n");
}

// The revisions of the two sections whose headers are first and second, or
// "no valid code" when the first is missing, into buf.
void held_text(char* buf, size_t size, const PromSectionHeader& first, const PromSectionHeader& second) {
    // When the first header has no magic, the second is not looked at, because its place was
    // worked out from the first header's type.
    if (first.magic != PROM_MAGIC)
        kvh_snprintf(buf, size, "%s", gettext("no valid code"));
    else
        kvh_snprintf(buf, size, "%s, %s", revision(first).text,
                     second.magic == PROM_MAGIC ? revision(second).text : gettext("no second section"));
}

// One board of the listing for a reader.
void print_board(const BoardRecord& r) {
    kvh_printf(gettext("Board %d (%s): %s, %s\n"), r.board, r.type, r.node_path, r.device);
    if (r.duplicate) {
        kvh_printf(gettext("  Not read:     the board at %s has the same number, and the one device reaches "
                           "that board\n"),
                   r.first_node_path);
    } else {
        // Two revisions of at most 63 characters with ", " between them make 128, or 129 with the
        // NUL, so both fit.
        char held[160];
        held_text(held, sizeof held, r.current[0], r.current[1]);
        kvh_printf(gettext("  In its PROM:  %s\n"), held);
        if (r.checksum[0] && r.checksum[1])
            kvh_printf(gettext("  Checksums:    both sections hold\n"));
        else if (r.checksum[0])
            kvh_printf(gettext("  Checksums:    the first section holds, the second does not\n"));
        else if (r.checksum[1])
            kvh_printf(gettext("  Checksums:    the first section does not hold, the second does\n"));
        else
            kvh_printf(gettext("  Checksums:    neither section holds\n"));
        // Not for a duplicate: the probe asks by number, which names the earlier board.
        if (r.write_protect == 0)
            kvh_printf(gettext("  Write enable: on\n"));
        else if (r.write_protect == 1)
            kvh_printf(gettext("  Write enable: off, the board is write-protected\n"));
        else
            kvh_printf(gettext("  Write enable: not known\n"));
    }
    // Printed for a duplicate too: the carried image is chosen by board type, which is known
    // without reading the PROM.
    if (r.image != nullptr)
        kvh_printf(gettext("  Carried:      %s, %s\n"), revision(r.carried[0]).text, revision(r.carried[1]).text);
    else
        kvh_printf(gettext("  Carried:      no image for its type\n"));
    switch (r.action) {
        case Action::update: kvh_printf(gettext("  Update:       writes the carried image\n")); break;
        case Action::current: kvh_printf(gettext("  Update:       none needed, it holds the carried image\n")); break;
        case Action::no_image:
            kvh_printf(gettext("  Update:       passes it over, no image is carried for its type\n"));
            break;
        case Action::write_protected:
            kvh_printf(gettext("  Update:       fails on it, the board is write-protected\n"));
            break;
        case Action::duplicate:
            kvh_printf(gettext("  Update:       passes it over, an earlier board has its number\n"));
            break;
    }
}

// ---- save -------------------------------------------------------------------

// What a save has done so far.
struct Save {
    // Borrowed from the caller and not freed here. The manifest, in contrast, owns its text, and
    // SaveProms frees it after the last use.
    const char* dir;
    Text manifest;
    // Counts duplicates as well, so it can exceed saved: three boards of which one is a duplicate
    // give entries 3 and saved 2.
    int entries; // boards in the manifest
    int saved;   // boards whose copy is written
    bool write_failed;
    bool board_missed;
};

// The longest path of a file in a folder of copies, its NUL included.
constexpr size_t COPY_PATH_SIZE = 4096;

// Whether dir leaves room in a path of COPY_PATH_SIZE for its files' names;
// says so when it does not.
bool folder_fits(const char* dir) {
    // Room for "/" and a copy's name, or "/manifest.json".
    if (strlen(dir) + COPY_NAME_SIZE <= COPY_PATH_SIZE)
        return true;
    prom_error(gettext("the folder name %s is too long\n"), dir);
    return false;
}

// Writes one board's PROM to its file and its entry to the manifest.
void save_board(const BoardRecord& r, const unsigned char* prom, void* context) {
    Save& s = *static_cast<Save*>(context);
    text_add(s.manifest, s.entries++ == 0 ? "\n    " : ",\n    ");
    json_board_head(s.manifest, r);
    text_add(s.manifest, ",\n     \"file\": ");
    if (prom == nullptr) {
        text_add(s.manifest, "null}");
        prom_error(gettext("board %d at %s is not saved: the board at %s has the same number, and the one "
                           "device %s reaches that board\n"),
                   r.board, r.node_path, r.first_node_path, r.device);
        s.board_missed = true;
        return;
    }
    char name[COPY_NAME_SIZE];
    copy_name(name, sizeof name, r.board);
    char path[COPY_PATH_SIZE];
    kvh_snprintf(path, sizeof path, "%s/%s", s.dir, name);
    text_add_json_string(s.manifest, name);
    // What verify DIR holds the copy against, in the form cksum(1) gives.
    char sum[64];
    kvh_snprintf(sum, sizeof sum, ", \"size\": %lu, \"cksum\": %lu}", static_cast<unsigned long>(PROM_IMAGE_SIZE),
                 static_cast<unsigned long>(posix_cksum(prom, PROM_IMAGE_SIZE)));
    text_add(s.manifest, sum);
    if (s.write_failed)
        return; // the save has failed: no further copy is written
    if (kvh_write_new_file(path, prom, PROM_IMAGE_SIZE) != 0) {
        prom_error(gettext("cannot write %s: %s\n"), path, kvh_strerror(kvh_errno()));
        s.write_failed = true;
        return;
    }
    ++s.saved;
    kvh_printf(gettext("Board %d (%s): saved to %s\n"), r.board, r.type, path);
}

// ---- verify -----------------------------------------------------------------

// The most a manifest may hold: far more than the boards of any server.
constexpr size_t MANIFEST_MAX_SIZE = 256 * 1024;

// What a verification has found so far.
struct Verify {
    const char* dir;
    ManifestEntry* manifest; // dir's boards, when dir is given
    int status;
};

// What a file that kvh_read_file refused is, for the messages.
const char* file_kind_text(long kind) {
    switch (kind) {
        case KVH_FILE_FOLDER: return gettext("a folder");
        case KVH_FILE_FIFO: return gettext("a FIFO");
        case KVH_FILE_DEVICE: return gettext("a device");
    }
    return gettext("a special file");
}

// The offset of the first byte where a and b differ, or -1 when they do not.
long first_difference(const unsigned char* a, const unsigned char* b) {
    // The scan covers the whole 0x80000 bytes and stops at the first mismatch. The largest result,
    // 0x7ffff, fits a long, which leaves -1 free to mean equal.
    for (uint32_t i = 0; i < PROM_IMAGE_SIZE; ++i)
        if (a[i] != b[i])
            return static_cast<long>(i);
    return -1;
}

// The manifest's entry with the copy of board, or null.
ManifestEntry* entry_of(ManifestEntry* entries, int board) {
    for (ManifestEntry* e = entries; e != nullptr; e = e->next)
        if (e->has_copy && e->board == board)
            return e;
    return nullptr;
}

// Reads dir/manifest.json into v.manifest; false when it cannot be used,
// said in one line.
bool load_manifest(Verify& v) {
    char path[COPY_PATH_SIZE];
    kvh_snprintf(path, sizeof path, "%s/manifest.json", v.dir);
    char* text = static_cast<char*>(malloc(MANIFEST_MAX_SIZE));
    if (text == nullptr)
        exit(kelvane::_error(nullptr, "out of memory"));
    long length = kvh_read_file(path, text, MANIFEST_MAX_SIZE);
    bool loaded = false;
    long error_at = 0;
    if (length == -1) {
        int err = kvh_errno();
        unsigned char probe;
        if (kvh_errno_code(err) != KVH_ENOENT)
            prom_error(gettext("cannot read %s: %s\n"), path, kvh_strerror(err));
        else if (kvh_read_file(v.dir, &probe, 0) == KVH_FILE_FOLDER)
            prom_error(gettext("%s holds no manifest.json: it is not a save, or an incomplete one\n"), v.dir);
        else
            prom_error(gettext("cannot read the folder %s: %s\n"), v.dir, kvh_strerror(err));
    } else if (length < 0) {
        prom_error(gettext("%s is %s, not a regular file\n"), path, file_kind_text(length));
    } else if (length > static_cast<long>(MANIFEST_MAX_SIZE)) {
        prom_error(gettext("%s is not a manifest as kelvane-prom save writes it (at byte %ld)\n"), path,
                   static_cast<long>(MANIFEST_MAX_SIZE));
    } else if (!read_manifest(text, static_cast<size_t>(length), &v.manifest, &error_at)) {
        prom_error(gettext("%s is not a manifest as kelvane-prom save writes it (at byte %ld)\n"), path, error_at);
    } else {
        loaded = true;
    }
    free(text);
    return loaded;
}

// Reads board r's copy in v.dir into copy after holding the board against
// its entry in the manifest; false, said, when the copy cannot stand for it.
bool read_copy(Verify& v, const BoardRecord& r, unsigned char* copy, const char* path) {
    ManifestEntry* e = entry_of(v.manifest, r.board);
    if (e == nullptr) {
        kvh_printf(gettext("Board %d (%s): not verified, the manifest names no copy of it\n"), r.board, r.type);
        return false;
    }
    e->seen = true;
    if (strcmp(e->type, r.type) != 0) {
        kvh_printf(gettext("Board %d (%s): not verified, the manifest gives it the type %s\n"), r.board, r.type,
                   e->type);
        return false;
    }
    if (e->size != static_cast<long>(PROM_IMAGE_SIZE)) {
        kvh_printf(gettext("Board %d (%s): not verified, the manifest gives its copy %ld bytes, not the %ld of a "
                           "PROM\n"),
                   r.board, r.type, e->size, static_cast<long>(PROM_IMAGE_SIZE));
        return false;
    }
    long length = kvh_read_file(path, copy, PROM_IMAGE_SIZE);
    if (length == -1) {
        kvh_printf(gettext("Board %d (%s): not verified, cannot read %s: %s\n"), r.board, r.type, path,
                   kvh_strerror(kvh_errno()));
        return false;
    }
    if (length < 0) {
        kvh_printf(gettext("Board %d (%s): not verified, %s is %s, not a regular file\n"), r.board, r.type, path,
                   file_kind_text(length));
        return false;
    }
    if (length != static_cast<long>(PROM_IMAGE_SIZE)) {
        kvh_printf(gettext("Board %d (%s): not verified, %s is %ld bytes, not the %ld of a PROM\n"), r.board, r.type,
                   path, length, static_cast<long>(PROM_IMAGE_SIZE));
        return false;
    }
    if (posix_cksum(copy, PROM_IMAGE_SIZE) != e->cksum) {
        kvh_printf(gettext("Board %d (%s): not verified, %s does not match the checksum in the manifest\n"), r.board,
                   r.type, path);
        return false;
    }
    return true;
}

// Compares one board's PROM with its reference and says how it went, in one
// line on standard output.
void verify_board(const BoardRecord& r, const unsigned char* prom, void* context) {
    static unsigned char copy[PROM_IMAGE_SIZE];
    Verify& v = *static_cast<Verify*>(context);
    if (prom == nullptr) {
        kvh_printf(gettext("Board %d (%s): not verified, the board at %s has the same number, and the one device %s "
                           "reaches that board\n"),
                   r.board, r.type, r.first_node_path, r.device);
        v.status = STATUS_FAILED;
        return;
    }
    const unsigned char* reference = r.image;
    char path[COPY_PATH_SIZE] = "";
    if (v.dir != nullptr) {
        char name[COPY_NAME_SIZE];
        copy_name(name, sizeof name, r.board);
        kvh_snprintf(path, sizeof path, "%s/%s", v.dir, name);
        if (!read_copy(v, r, copy, path)) {
            v.status = STATUS_FAILED;
            return;
        }
        reference = copy;
    } else if (reference == nullptr) {
        kvh_printf(gettext("Board %d (%s): not verified, no image is carried for its type\n"), r.board, r.type);
        return;
    }
    long at = first_difference(prom, reference);
    if (at < 0) {
        if (v.dir != nullptr)
            kvh_printf(gettext("Board %d (%s): the same as %s\n"), r.board, r.type, path);
        else
            kvh_printf(gettext("Board %d (%s): the same as the carried image\n"), r.board, r.type);
        return;
    }
    v.status = STATUS_FAILED;
    if (v.dir != nullptr)
        kvh_printf(gettext("Board %d (%s): differs from %s, first at offset 0x%lx\n"), r.board, r.type, path,
                   static_cast<unsigned long>(at));
    else
        kvh_printf(gettext("Board %d (%s): differs from the carried image, first at offset 0x%lx\n"), r.board, r.type,
                   static_cast<unsigned long>(at));
}

// ---- restore ----------------------------------------------------------------

// Says on standard error that board was not restored, and what is known of its PROM.
void report_not_restored(int board, unsigned id) {
    // Flushes the progress text first, so that when both streams go to one place this message
    // follows the passes it speaks of.
    kvh_fflush(KVH_OUT);
    // The id is the one read before the passes began. Together with the board number it decides
    // whether the PROM can be called unchanged or may be left without valid code.
    switch (left_behind(board, id)) {
        case LeftBehind::write_protected:
            kvh_fprintf(KVH_ERR,
                        gettext("Board %d was not restored: it is write-protected, so no write reached its PROM "
                                "and the PROM is unchanged.\n"),
                        board);
            break;
        case LeftBehind::foreign_chip:
            kvh_fprintf(KVH_ERR,
                        gettext("Board %d was not restored: its PROM answered the identifier %x, not the flash "
                                "chip's %x, so no write reached it and the PROM is unchanged.\n"),
                        board, id, CHIP_ID);
            break;
        case LeftBehind::may_hold_no_code:
            kvh_fprintf(KVH_ERR,
                        gettext("Board %d was not restored: the restore failed %d passes in a row. Its PROM may "
                                "hold no valid code; do not power-cycle the system before it is restored or "
                                "updated.\n"),
                        board, MAX_PASSES);
            break;
    }
}

} // namespace

int prom_error(const char* format, ...) {
    // Standard output is flushed first to keep the two streams in order. The format must bring its
    // own newline, and the fixed failure status returned lets a caller write "return
    // prom_error(...)".
    kvh_fflush(KVH_OUT);
    kvh_fprintf(KVH_ERR, "%s: ", PROM_PROGRAM_NAME);
    va_list ap;
    va_start(ap, format);
    kvh_vfprintf(KVH_ERR, format, ap);
    va_end(ap);
    return STATUS_FAILED;
}

int ListBoards(bool json, const KvPromEntry* catalogue) {
    // No visitor is needed: the listing uses headers, sums and actions, which the records keep
    // after the PROM bytes are gone.
    BoardRecord* records = WalkBoards(catalogue, nullptr, nullptr);
    if (json) {
        Text t;
        json_listing(t, records);
        kvh_fputs(t.data, KVH_OUT);
        text_free(t);
    } else {
        for (const BoardRecord* r = records; r != nullptr; r = r->next) {
            if (r != records)
                kvh_printf("\n");
            print_board(*r);
        }
        if (records == nullptr)
            kvh_printf(gettext("No board was found.\n"));
    }
    forget_records(records);
    // A listing cut short is still printed in full as far as it got, but the command then fails. A
    // complete walk that finds no board gives 0.
    return walk_cut_short ? STATUS_FAILED : 0;
}

int SaveProms(const char* dir, const KvPromEntry* catalogue) {
    // Checked before the folder is made, so a name that is too long leaves nothing behind on disk.
    if (!folder_fits(dir))
        return STATUS_FAILED;
    if (kvh_make_folder(dir) < 0)
        return prom_error(gettext("cannot make the folder %s: %s\n"), dir, kvh_strerror(kvh_errno()));
    Save s{dir, Text{}, 0, 0, false, false};
    json_open(s.manifest);
    char now[32];
    // A clock that cannot be read does not stop the save; the field is still written, with an
    // empty string.
    if (kvh_utc_time(now, sizeof now) != 0)
        strcpy(now, "");
    text_add(s.manifest, " \"saved\": ");
    text_add_json_string(s.manifest, now);
    text_add(s.manifest, ",\n \"boards\": [");
    // save_board has put what it needs into s during the walk, so the records can be released at
    // once.
    forget_records(WalkBoards(catalogue, save_board, &s));
    text_add(s.manifest, s.entries == 0 ? "]}\n" : "\n ]}\n");
    // A missed duplicate makes the command fail, yet the manifest is still written below and names
    // that board with a null file.
    int status = walk_cut_short || s.board_missed ? STATUS_FAILED : 0;
    if (s.write_failed) {
        // No manifest: a folder with one holds a copy of every board it names.
        status = STATUS_FAILED;
    } else {
        char path[COPY_PATH_SIZE];
        kvh_snprintf(path, sizeof path, "%s/manifest.json", dir);
        // The manifest is written last, after the copies it names, so its presence marks a save
        // whose copies were all written.
        if (kvh_write_new_file(path, s.manifest.data, s.manifest.length) != 0)
            status = prom_error(gettext("cannot write %s: %s\n"), path, kvh_strerror(kvh_errno()));
        else
            kvh_printf(gettext("Saved %d boards to %s.\n"), s.saved, dir);
    }
    text_free(s.manifest);
    return status;
}

int VerifyProms(const char* dir, const KvPromEntry* catalogue) {
    Verify v{dir, nullptr, 0};
    if (dir != nullptr && (!folder_fits(dir) || !load_manifest(v)))
        return STATUS_FAILED;
    forget_records(WalkBoards(catalogue, verify_board, &v));
    // A walk cut short did not reach every board the manifest names.
    for (const ManifestEntry* e = v.manifest; e != nullptr && !walk_cut_short; e = e->next)
        if (e->has_copy && !e->seen) {
            kvh_printf(gettext("Board %ld (%s): in the manifest, but not on this machine\n"), e->board, e->type);
            v.status = STATUS_FAILED;
        }
    forget_manifest(v.manifest);
    return walk_cut_short ? STATUS_FAILED : v.status;
}

int RestoreProm(int board, const char* file, bool yes, const KvPromEntry* catalogue) {
    static unsigned char copy[PROM_IMAGE_SIZE];
    long length = kvh_read_file(file, copy, sizeof copy);
    if (length == -1)
        return prom_error(gettext("cannot read %s: %s; nothing is written\n"), file, kvh_strerror(kvh_errno()));
    if (length < 0)
        return prom_error(gettext("%s is %s, not a regular file; nothing is written\n"), file, file_kind_text(length));
    if (length != static_cast<long>(PROM_IMAGE_SIZE))
        return prom_error(gettext("%s is %ld bytes, not the %ld of a PROM; nothing is written\n"), file, length,
                          static_cast<long>(PROM_IMAGE_SIZE));
    PromSectionHeader first = decode_section_header(copy);
    if (first.magic != PROM_MAGIC)
        return prom_error(gettext("%s holds no valid code; nothing is written\n"), file);
    bool first_holds, second_holds;
    section_checksums(copy, &first_holds, &second_holds);
    if (!first_holds || !second_holds)
        return prom_error(gettext("the checksums of %s do not hold; nothing is written\n"), file);
    // Both sums hold, so the first header names a known type.
    const char* file_type = board_type_name(first.type);

    BoardRecord* records = WalkBoards(catalogue, nullptr, nullptr);
    const BoardRecord* target = nullptr;
    int with_number = 0;
    for (const BoardRecord* r = records; r != nullptr; r = r->next) {
        if (r->board != board)
            continue;
        ++with_number;
        if (target == nullptr)
            target = r;
    }
    int status = STATUS_FAILED;
    if (target == nullptr) {
        prom_error(gettext("there is no board %d; nothing is written\n"), board);
    } else if (with_number > 1) {
        prom_error(gettext("%d boards have the number %d, and its one device %s cannot tell them apart; nothing "
                           "is written\n"),
                   with_number, board, target->device);
    } else if (strcmp(file_type, image_type(target->type)) != 0) {
        prom_error(gettext("%s is an image for %s boards, not for board %d of type %s; nothing is written\n"), file,
                   file_type, board, target->type);
    } else if (target->write_protect == 1) {
        prom_error(gettext("board %d is write-protected; set its write enable first; nothing is written\n"), board);
    } else {
        status = -1; // go on
    }
    if (status < 0 && !yes) {
        char held[160];
        held_text(held, sizeof held, target->current[0], target->current[1]);
        kvh_printf(gettext("Board %d (%s) holds %s.\n"), board, target->type, held);
        held_text(held, sizeof held, first, second_header(copy));
        kvh_printf(gettext("The copy %s holds %s.\n"), file, held);
        char prompt[4200];
        kvh_snprintf(prompt, sizeof prompt, gettext("Restore board %d from %s? y/[n] : "), board, file);
        status = declined(ask(prompt));
    }
    if (status < 0) {
        const char* type = image_type(target->type);
        OpenProm(target->device, 0, 0);
        kvh_printf("\n");
        unsigned id = amd29f040_get_id();
        kvh_printf(gettext("Restoring Board %d: Type '%s' (PromID=%x) from %s\n"), board, type, id, file);
        if (RunPasses(copy)) {
            kvh_printf(gettext("Board %d was restored from %s.\n"), board, file);
            status = 0;
        } else {
            report_not_restored(board, id);
            status = STATUS_FAILED;
        }
        CloseProm();
    }
    forget_records(records);
    return status;
}
