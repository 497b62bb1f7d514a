// The firmware device-tree device /dev/openprom: the machine's device tree
// and NVRAM variables, read through OpromBuffer requests, with a current node
// for each open. The request buffer is the caller's: copied in (the size
// word, then that many bytes) and the answer copied out, as the host's
// driver does, so a bad address is EFAULT.
#include "platform/openprom.h"
#include "sim/description/machine.h"
#include "sim/firmware/nvram_index.h"
#include "sim/kernel/kernel_internal.h"
#include "sim/machine_parts.h"
#include "sim/process/process.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace sim {
namespace {

constexpr const char* OPENPROM_PATH = "/dev/openprom";
// The host's limit on simultaneous opens of the device; more answer EAGAIN.
constexpr int MAX_OPENS = 64;
// The options node's own name, listed first among the variables as the
// firmware lists it.
constexpr const char* OPTIONS_NAME = "options";

// What the device knows of the booted machine.
struct State {
    Machine* m = nullptr;
    std::map<std::uint32_t, Node*> nodes;
    // The kernel's copy of a request: made once, and of each request only
    // the bytes the caller's size gives are copied in and only those the
    // answer wrote are copied out, so no request pays for the whole area.
    std::unique_ptr<OpromBuffer> request = std::make_unique<OpromBuffer>();
    int busy_left = 0;
    int opens = 0;
    int walks = 0; // successful opens so far: a walk of the tree is one open

    // The errno a described failure gives this request on the walk-th open, or 0.
    int failure(int request, std::string_view argument, int walk) const {
        for (const FailingRequest& f : m->faults.failing_requests)
            if (f.request == request && (f.argument.empty() || f.argument == argument) && f.strikes(walk))
                return f.error;
        return 0;
    }
};

int fail(int error) {
    errno = error;
    return -1;
}

// The request's zero-terminated input text, within its size; false if the
// text does not end inside the buffer.
bool input_text(const OpromBuffer& b, std::string& out) {
    const void* nul = std::memchr(b.data, 0, static_cast<std::size_t>(b.size));
    if (!nul)
        return false;
    out.assign(b.data, static_cast<const char*>(nul));
    return true;
}

// Answers text with its NUL, the size counting the NUL when count_nul (a
// firmware's choice) and not otherwise; size 0 when it does not fit. The
// bytes of the byte area written.
std::size_t answer_text(OpromBuffer& b, const std::string& text, bool count_nul) {
    if (text.size() + 1 > static_cast<std::size_t>(b.size)) {
        b.size = 0;
        return 0;
    }
    std::memcpy(b.data, text.c_str(), text.size() + 1);
    b.size = static_cast<std::int32_t>(text.size() + (count_nul ? 1 : 0));
    return text.size() + 1;
}

class OpenpromFile : public OpenFile {
public:
    explicit OpenpromFile(std::shared_ptr<State> s) : s_(std::move(s)), walk_(++s_->walks) { ++s_->opens; }
    ~OpenpromFile() override { --s_->opens; }

    int ioctl(int request, void* arg) override {
        if (request != OPROMGETPROP && request != OPROMCHILD && request != OPROMNEXT && request != OPROMNXTOPT &&
            request != OPROMGETOPT)
            return fail(EINVAL);
        std::int32_t size;
        if (read_user(arg, &size, sizeof size) != sizeof size)
            return fail(EFAULT);
        if (size <= 0 || size > OPROMMAXPARAM)
            return fail(EINVAL);
        OpromBuffer* b = s_->request.get();
        std::size_t in = offsetof(OpromBuffer, data) + static_cast<std::size_t>(size);
        if (read_user(arg, b, in) != in)
            return fail(EFAULT);
        written_ = 0;
        int r;
        switch (request) {
            case OPROMGETPROP: r = getprop(*b); break;
            case OPROMCHILD:
            case OPROMNEXT: r = step(request, *b); break;
            case OPROMNXTOPT: r = nxtopt(*b); break;
            default: r = getopt(*b); break;
        }
        if (r != 0)
            return r;
        std::size_t out = offsetof(OpromBuffer, data) + written_;
        if (write_user(b, arg, out) != out)
            return fail(EFAULT);
        return 0;
    }

private:
    Node* node(std::uint32_t id) const {
        auto it = s_->nodes.find(id);
        return it == s_->nodes.end() ? nullptr : it->second;
    }

    int getprop(OpromBuffer& b) {
        std::string name;
        if (!input_text(b, name))
            return fail(EINVAL);
        Node* n = node(current_);
        if (!n)
            return fail(EINVAL); // no current node
        if (int e = s_->failure(OPROMGETPROP, name, walk_))
            return fail(e);
        const Property* p = n->find(name);
        if (!p || p->value.size() > static_cast<std::size_t>(b.size)) {
            b.size = 0; // missing, or too big for the caller's buffer
            return 0;
        }
        if (!p->value.empty())
            std::memcpy(b.data, p->value.data(), p->value.size());
        b.size = static_cast<std::int32_t>(p->value.size());
        written_ = p->value.size();
        return 0;
    }

    int step(int request, OpromBuffer& b) {
        if (b.size < 4)
            return fail(EINVAL);
        std::uint32_t id;
        std::memcpy(&id, b.data, 4);
        Node* n = id == 0 ? nullptr : node(id);
        if (id != 0 && !n)
            return fail(EINVAL);
        if (int e = s_->failure(request, n ? n->name() : std::string(), walk_))
            return fail(e);
        const Node* root = s_->m->root.get();
        std::uint32_t answer = 0;
        if (request == OPROMCHILD) {
            // The child of 0 is the first node below the root in this system.
            const Node* of = n ? n : root;
            if (of && !of->children.empty())
                answer = of->children.front()->id;
        } else if (!n) {
            answer = root ? root->id : 0; // the next of 0 is the root
        } else if (n->parent) {
            const auto& sibs = n->parent->children;
            for (std::size_t i = 0; i + 1 < sibs.size(); ++i)
                if (sibs[i].get() == n)
                    answer = sibs[i + 1]->id;
        }
        std::memcpy(b.data, &answer, 4);
        b.size = 4;
        written_ = 4;
        current_ = answer;
        return 0;
    }

    int nxtopt(OpromBuffer& b) {
        std::string prev;
        if (!input_text(b, prev))
            return fail(EINVAL);
        if (int e = s_->failure(OPROMNXTOPT, prev, walk_))
            return fail(e);
        const auto& vars = s_->m->nvram;
        std::string next;
        if (prev.empty()) {
            next = "name";
        } else if (prev == "name") {
            if (!vars.empty())
                next = vars.front().name;
        } else if (std::size_t at = nvram_position(*s_->m, prev); at != NO_VARIABLE && at + 1 < vars.size()) {
            next = vars[at + 1].name;
        }
        if (next.empty()) {
            b.size = 0; // no further variable, with or without counting NULs
            return 0;
        }
        written_ = answer_text(b, next, s_->m->option_sizes_count_nul);
        return 0;
    }

    int getopt(OpromBuffer& b) {
        std::string name;
        if (!input_text(b, name))
            return fail(EINVAL);
        if (int e = s_->failure(OPROMGETOPT, name, walk_))
            return fail(e);
        std::string value;
        bool found = name == "name";
        if (found)
            value = OPTIONS_NAME;
        if (std::size_t at = nvram_position(*s_->m, name); at != NO_VARIABLE) {
            const NvramVariable& v = s_->m->nvram[at];
            if (v.getopt_fails)
                return fail(EIO);
            value = v.current;
            found = true;
        }
        if (!found) {
            b.size = 0; // no such variable: no value, NUL or not
            return 0;
        }
        written_ = answer_text(b, value, s_->m->option_sizes_count_nul);
        return 0;
    }

    std::shared_ptr<State> s_;
    int walk_;                  // which open of the device this is, from 1
    std::uint32_t current_ = 0; // a fresh open has no current node
    std::size_t written_ = 0;   // bytes of the byte area the answer wrote
};

class OpenpromDevice : public Device {
public:
    std::shared_ptr<OpenFile> open(int) override {
        if (s_->busy_left > 0) {
            --s_->busy_left;
            errno = EAGAIN;
            return nullptr;
        }
        if (int e = s_->m->faults.openprom_open_error) {
            errno = e;
            return nullptr;
        }
        if (s_->opens >= MAX_OPENS) {
            errno = EAGAIN;
            return nullptr;
        }
        return std::make_shared<OpenpromFile>(s_);
    }

    explicit OpenpromDevice(Machine& m) : s_(std::make_shared<State>()) {
        s_->m = &m;
        s_->busy_left = m.faults.openprom_busy;
        index(m.root.get());
    }

private:
    void index(Node* n) {
        if (!n)
            return;
        s_->nodes[n->id] = n;
        for (auto& c : n->children)
            index(c.get());
    }

    std::shared_ptr<State> s_;
};

} // namespace

// The device tree and NVRAM of a running machine, as /dev/openprom serves
// them; its opens share its state and outlive it.
struct DeviceTree {
    explicit DeviceTree(Machine& m) : device(m) {}
    OpenpromDevice device;
};

void PartDeleter::operator()(DeviceTree* p) const {
    delete p;
}

Part<DeviceTree> make_device_tree(Machine& m) {
    return Part<DeviceTree>(new DeviceTree(m));
}

Device& openprom_device(DeviceTree& tree) {
    return tree.device;
}

const char* openprom_path() {
    return OPENPROM_PATH;
}

} // namespace sim
