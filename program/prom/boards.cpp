#include "program/prom/boards.h"

#include "image/board_types.h"
#include "platform/host.h"
#include "platform/libc.h"
#include "program/checksum.h"
#include "program/kstat.h"
#include "program/util.h"
#include "program/walk.h"
#include "program/window.h"

namespace {

// One PROM's bytes, read whole: the sums are taken over plain memory, and a
// copy or a comparison needs every byte anyway.
unsigned char prom_copy[PROM_IMAGE_SIZE];

// What an update would do with the board of r, whose fields are filled.
Action judge(const BoardRecord& r) {
    // Tested first, because a duplicate's checksums and headers were never filled and would say
    // nothing about its own PROM.
    if (r.duplicate)
        return Action::duplicate;
    if (r.image == nullptr)
        return Action::no_image;
    // Comes before the write-protect test, so a protected board that already holds the carried
    // image counts as current. A write_protect of -1 passes the next test too and ends as update.
    if (r.valid_code && r.checksum[0] && r.checksum[1] && same_revision(r.current[0], r.carried[0]) &&
        same_revision(r.current[1], r.carried[1]))
        return Action::current;
    if (r.write_protect == 1)
        return Action::write_protected;
    return Action::update;
}

} // namespace

PromSectionHeader second_header(const unsigned char* image) {
    PromSectionHeader first = decode_section_header(image);
    // The type picks the offset of the second section, so an unknown one must stop here. The
    // zeroed header returned has magic 0 and fails every test against PROM_MAGIC.
    if (board_type_by_code(first.type) == nullptr) {
        PromSectionHeader none{};
        return none;
    }
    return decode_section_header(image + second_section_offset(first.type));
}

void revision_text(const PromSectionHeader& h, char* buf, size_t size) {
    char name[PSH_NAME_SIZE + 1];
    printable_name(h, name);
    kvh_snprintf(buf, size, "%s %d.%d.%d %04d/%02d/%02d %02d:%02d", name, h.major, h.minor, h.micro, h.year, h.month,
                 h.day, h.hour, h.minute);
}

bool same_revision(const PromSectionHeader& a, const PromSectionHeader& b) {
    // The name, type and magic are not compared; callers that care about them test them apart.
    return a.major == b.major && a.minor == b.minor && a.micro == b.micro && a.year == b.year && a.month == b.month &&
           a.day == b.day && a.hour == b.hour && a.minute == b.minute;
}

BoardRecord* WalkBoards(const KvPromEntry* catalogue, BoardVisit visit, void* context) {
    BoardWalk w;
    const BoardCells& c = w.c;
    BoardRecord* records = nullptr;
    BoardRecord** tail = &records;
    begin_walk(w);
    while (walk_next(w)) {
        BoardRecord* r = static_cast<BoardRecord*>(malloc(sizeof(BoardRecord)));
        if (r == nullptr)
            exit(kelvane::_error(nullptr, "out of memory"));
        memset(r, 0, sizeof *r);
        r->board = c.board;
        memcpy(r->type, c.type, sizeof r->type);
        memcpy(r->device, c.path, sizeof r->device);
        FindKvPromPath(r->node_path);
        if (const MetBoard* m = find_met(w.met, c.board)) {
            // The driver gives one number one device: it reaches the board met first.
            r->duplicate = true;
            memcpy(r->first_node_path, m->node_path, sizeof r->first_node_path);
        } else {
            record_met(w.met_tail, c.board, r->node_path);
            OpenProm(c.path, 0, 0);
            ReadProm(prom_copy);
            CloseProm();
            r->read = true;
            r->current[0] = decode_section_header(prom_copy);
            r->current[1] = second_header(prom_copy);
            r->valid_code = r->current[0].magic == PROM_MAGIC;
            section_checksums(prom_copy, &r->checksum[0], &r->checksum[1]);
        }
        // The probe asks by number, which names the earlier board of a duplicate.
        r->write_protect = r->duplicate ? -1 : is_write_protected(c.board);
        r->image = usable_image(c.type, catalogue);
        if (r->image != nullptr) {
            r->carried[0] = decode_section_header(r->image);
            r->carried[1] = second_header(r->image);
        }
        r->action = judge(*r);
        *tail = r;
        tail = &r->next;
        if (visit != nullptr)
            visit(*r, r->read ? prom_copy : nullptr, context);
    }
    end_walk(w);
    return records;
}

void forget_records(BoardRecord* records) {
    while (records != nullptr) {
        BoardRecord* next = records->next;
        free(records);
        records = next;
    }
}
