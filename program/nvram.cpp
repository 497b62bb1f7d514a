#include "program/nvram.h"

#include "platform/host.h"
#include "platform/libc.h"
#include "platform/openprom.h"
#include "platform/quarlet.h"
#include "program/promif.h"
#include "program/util.h"

namespace {

// A request buffer with one byte behind its area that stays zero, so that
// an answer that fills the whole area still reads as a terminated string.
struct ScratchBuffer {
    OpromBuffer buf;
    char terminator;
};

// Prints "cannot open PATH: " and the system's text for err.
void report_open_failure(const char* path, int err) {
    kvh_fprintf(KVH_ERR, gettext("cannot open %s: "), path);
    kvh_fprintf(KVH_ERR, "%s\n", kvh_strerror(err));
}

// Prints what, ": " and the system's text for the errno now (as perror).
void report_failure(const char* what) {
    kvh_fprintf(KVH_ERR, "%s: %s\n", what, kvh_strerror(kvh_errno()));
}

// A copy of s in memory of its own; null when memory runs out.
char* copy_text(const char* s) {
    size_t size = strlen(s) + 1;
    char* copy = static_cast<char*>(malloc(size));
    if (copy != nullptr)
        memcpy(copy, s, size);
    return copy;
}

// Makes an entry for a variable; null when memory runs out.
NvramSetting* make_setting(const char* name, int customized, const char* current, const char* default_value) {
    NvramSetting* s = static_cast<NvramSetting*>(malloc(sizeof(NvramSetting)));
    if (s == nullptr)
        return nullptr;
    s->next = nullptr;
    s->customized = customized;
    s->name = copy_text(name);
    s->current = copy_text(current);
    s->default_value = copy_text(default_value);
    if (s->name == nullptr || s->current == nullptr || s->default_value == nullptr) {
        free(s->name);
        free(s->current);
        free(s->default_value);
        free(s);
        return nullptr;
    }
    return s;
}

void free_setting(NvramSetting* s) {
    free(s->name);
    free(s->current);
    free(s->default_value);
    free(s);
}

} // namespace

NvramSetting* get_nvram_settings(const char* path) {
    // Three buffers of 32 KiB each: static, so the report costs no stack and
    // cannot fail for want of memory.
    static ScratchBuffer name_buf, current_buf, default_buf;
    NvramSetting* head = nullptr;
    NvramSetting** tail = &head;

    int prom = open_promdev(KVH_O_RDWR); // waits, within its bound, while the device is busy
    if (prom < 0) {
        report_open_failure(promdev, kvh_errno());
        return nullptr;
    }
    int board = kvh_open(path, KVH_O_RDONLY);
    if (board < 0) {
        int err = kvh_errno();
        report_open_failure(path, err);
        if (kvh_errno_code(err) == KVH_EAGAIN)
            board_held(path);
        kvh_close(prom);
        return nullptr;
    }

    name_buf.terminator = current_buf.terminator = default_buf.terminator = '\0';
    name_buf.buf.data[0] = '\0';
    for (;;) {
        name_buf.buf.size = current_buf.buf.size = default_buf.buf.size = OPROMMAXPARAM;
        if (kvh_ioctl(prom, OPROMNXTOPT, &name_buf.buf) < 0) {
            report_failure("ioctl(OPROMNXTOPT) failed");
            break;
        }
        if (name_buf.buf.size == 0)
            break;
        const char* name = name_buf.buf.data;
        if (strcmp(name, "name") == 0)
            continue;

        strcpy(current_buf.buf.data, name);
        if (kvh_ioctl(prom, OPROMGETOPT, &current_buf.buf) < 0) {
            report_failure("ioctl(OPROMGETOPT) failed");
            continue;
        }
        if (current_buf.buf.size == 0)
            current_buf.buf.data[0] = '\0';

        strcpy(default_buf.buf.data, name);
        if (kvh_ioctl(board, PROMGETDEFAULT, &default_buf.buf) < 0) {
            report_failure("ioctl(PROMGETDEFAULT) failed");
            continue;
        }
        if (default_buf.buf.size < 0)
            continue; // no default: nothing to revert to
        if (default_buf.buf.size == 0)
            default_buf.buf.data[0] = '\0';

        const char* current = current_buf.buf.data;
        const char* dflt = default_buf.buf.data;
        // The device-tree device may count the value's NUL in its size; the
        // driver's size never does. A size whose last counted byte is that
        // NUL is compared without it, so an unchanged value is not listed.
        int current_size = current_buf.buf.size;
        if (current_size > 0 && current_buf.buf.data[current_size - 1] == '\0')
            --current_size;
        int customized = current_size != default_buf.buf.size || strcmp(current, dflt) != 0;

        // The report shows placeholders for values that are not text.
        const char* shown_current;
        const char* shown_default;
        if (strcmp(name, "keymap") == 0) {
            // No closing '>', and that is deliberate: it is the text the
            // system's own report prints, kept byte for byte like every text
            // of the dialogue.
            shown_current = "<custom keymap";
            shown_default = "<no keymap>";
        } else if (strcmp(name, "oem-logo") == 0) {
            shown_current = "<custom logo>";
            shown_default = "<no logo>";
        } else {
            shown_current = current[0] != '\0' ? current : "<null>";
            shown_default = dflt[0] != '\0' ? dflt : "<null>";
        }

        NvramSetting* s = make_setting(name, customized, shown_current, shown_default);
        if (s == nullptr) {
            // Out of memory: keep what has been listed rather than lose it.
            kvh_fputs(gettext("Out of memory while listing NVRAM variables\n"), KVH_ERR);
            break;
        }
        if (customized) {
            *tail = s;
            tail = &s->next;
        } else {
            free_setting(s);
        }
    }

    kvh_close(prom);
    kvh_close(board);
    return head;
}
