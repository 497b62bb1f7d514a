#include "program/nvram.h"

#include "platform/openprom.h"
#include "platform/quarlet.h"
#include "platform/syscalls.h"
#include "program/promif.h"
#include "program/util.h"

#include <libintl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A request buffer with one byte behind its area that stays zero, so that
// an answer that fills the whole area still reads as a terminated string.
struct ScratchBuffer {
    OpromBuffer buf;
    char terminator;
};

// Prints "cannot open PATH: " and the system's text for err.
void report_open_failure(const char* path, int err) {
    std::fprintf(stderr, gettext("cannot open %s: "), path);
    errno = err;
    std::perror("");
}

// Makes an entry for a variable; null when memory runs out.
NvramSetting* make_setting(const char* name, int customized, const char* current, const char* default_value) {
    NvramSetting* s = static_cast<NvramSetting*>(std::malloc(sizeof(NvramSetting)));
    if (s == nullptr)
        return nullptr;
    s->next = nullptr;
    s->customized = customized;
    s->name = strdup(name);
    s->current = strdup(current);
    s->default_value = strdup(default_value);
    if (s->name == nullptr || s->current == nullptr || s->default_value == nullptr) {
        std::free(s->name);
        std::free(s->current);
        std::free(s->default_value);
        std::free(s);
        return nullptr;
    }
    return s;
}

void free_setting(NvramSetting* s) {
    std::free(s->name);
    std::free(s->current);
    std::free(s->default_value);
    std::free(s);
}

} // namespace

NvramSetting* get_nvram_settings(const char* path) {
    // Three buffers of 32 KiB each: static, so the report costs no stack and
    // cannot fail for want of memory.
    static ScratchBuffer name_buf, current_buf, default_buf;
    NvramSetting* head = nullptr;
    NvramSetting** tail = &head;

    int prom = open_promdev(plat::O_RDWR); // waits, within its bound, while the device is busy
    if (prom < 0) {
        report_open_failure(promdev, errno);
        return nullptr;
    }
    int board = plat::open(path, plat::O_RDONLY);
    if (board < 0) {
        int err = errno;
        report_open_failure(path, err);
        if (err == EAGAIN)
            board_held(path);
        plat::close(prom);
        return nullptr;
    }

    name_buf.terminator = current_buf.terminator = default_buf.terminator = '\0';
    name_buf.buf.data[0] = '\0';
    for (;;) {
        name_buf.buf.size = current_buf.buf.size = default_buf.buf.size = OPROMMAXPARAM;
        if (plat::ioctl(prom, OPROMNXTOPT, &name_buf.buf) < 0) {
            std::perror("ioctl(OPROMNXTOPT) failed");
            break;
        }
        if (name_buf.buf.size == 0)
            break;
        const char* name = name_buf.buf.data;
        if (std::strcmp(name, "name") == 0)
            continue;

        std::strcpy(current_buf.buf.data, name);
        if (plat::ioctl(prom, OPROMGETOPT, &current_buf.buf) < 0) {
            std::perror("ioctl(OPROMGETOPT) failed");
            continue;
        }
        if (current_buf.buf.size == 0)
            current_buf.buf.data[0] = '\0';

        std::strcpy(default_buf.buf.data, name);
        if (plat::ioctl(board, PROMGETDEFAULT, &default_buf.buf) < 0) {
            std::perror("ioctl(PROMGETDEFAULT) failed");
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
        int customized = current_size != default_buf.buf.size || std::strcmp(current, dflt) != 0;

        // The report shows placeholders for values that are not text.
        const char* shown_current;
        const char* shown_default;
        if (std::strcmp(name, "keymap") == 0) {
            shown_current = "<custom keymap";
            shown_default = "<no keymap>";
        } else if (std::strcmp(name, "oem-logo") == 0) {
            shown_current = "<custom logo>";
            shown_default = "<no logo>";
        } else {
            shown_current = current[0] != '\0' ? current : "<null>";
            shown_default = dflt[0] != '\0' ? dflt : "<null>";
        }

        NvramSetting* s = make_setting(name, customized, shown_current, shown_default);
        if (s == nullptr) {
            // Out of memory: keep what has been listed rather than lose it.
            std::fputs(gettext("Out of memory while listing NVRAM variables\n"), stderr);
            break;
        }
        if (customized) {
            *tail = s;
            tail = &s->next;
        } else {
            free_setting(s);
        }
    }

    plat::close(prom);
    plat::close(board);
    return head;
}
