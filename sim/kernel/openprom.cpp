// The kernel's device /dev/openprom: the firmware's device tree and NVRAM
// variables, read through OpromBuffer requests, with a current node for each
// open. The request buffer is the caller's: copied in (the size word, then
// that many bytes) and the answer copied out, as the server's driver does,
// so a bad address is EFAULT.
#include "platform/openprom.h"
#include "sim/kernel/kernel_internal.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace sim {
namespace {

// The kernel's limit on simultaneous opens of the device; more answer EAGAIN.
constexpr int MAX_OPENS = 64;
// The options node's own name, listed first among the variables as the
// firmware lists it.
constexpr const char* OPTIONS_NAME = "options";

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

class OpenpromDevice;

// One open of /dev/openprom, with its current node.
class OpenpromFile : public OpenFile {
public:
    explicit OpenpromFile(OpenpromDevice& device);
    ~OpenpromFile() override;

    int ioctl(int request, void* arg) override {
        if (request != OPROMGETPROP && request != OPROMCHILD && request != OPROMNEXT && request != OPROMNXTOPT &&
            request != OPROMGETOPT)
            return fail(EINVAL);
        std::int32_t size;
        if (read_user(arg, &size, sizeof size) != sizeof size)
            return fail(EFAULT);
        if (size <= 0 || size > OPROMMAXPARAM)
            return fail(EINVAL);
        OpromBuffer* b = request_buffer();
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
    OpromBuffer* request_buffer();
    const DeviceTree& tree() const;
    Nvram& nvram() const;
    const Machine& machine() const;
    // The errno a described failure gives this request, or 0.
    int failure(int request, std::string_view argument);

    int getprop(OpromBuffer& b) {
        std::string name;
        if (!input_text(b, name))
            return fail(EINVAL);
        const Node* n = tree().node(current_);
        if (!n)
            return fail(EINVAL); // no current node
        if (int e = failure(OPROMGETPROP, name))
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
        const Node* n = id == 0 ? nullptr : tree().node(id);
        if (id != 0 && !n)
            return fail(EINVAL);
        if (int e = failure(request, n ? n->name() : std::string()))
            return fail(e);
        std::uint32_t answer = request == OPROMCHILD ? tree().child(n) : tree().next(n);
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
        if (int e = failure(OPROMNXTOPT, prev))
            return fail(e);
        const auto& vars = nvram().variables();
        std::string next;
        if (prev.empty()) {
            next = "name";
        } else if (prev == "name") {
            if (!vars.empty())
                next = vars.front().name;
        } else if (std::size_t at = nvram().position(prev); at != NO_VARIABLE && at + 1 < vars.size()) {
            next = vars[at + 1].name;
        }
        if (next.empty()) {
            b.size = 0; // no further variable, with or without counting NULs
            return 0;
        }
        written_ = answer_text(b, next, machine().option_sizes_count_nul);
        return 0;
    }

    int getopt(OpromBuffer& b) {
        std::string name;
        if (!input_text(b, name))
            return fail(EINVAL);
        if (int e = failure(OPROMGETOPT, name))
            return fail(e);
        std::string value;
        bool found = name == "name";
        if (found)
            value = OPTIONS_NAME;
        if (std::size_t at = nvram().position(name); at != NO_VARIABLE) {
            const NvramVariable& v = nvram().variables()[at];
            if (v.getopt_fails)
                return fail(EIO);
            value = nvram().current(at);
            found = true;
        }
        if (!found) {
            b.size = 0; // no such variable: no value, NUL or not
            return 0;
        }
        written_ = answer_text(b, value, machine().option_sizes_count_nul);
        return 0;
    }

    OpenpromDevice& device_;
    int walk_;                  // which open of the device this is, from 1
    std::uint32_t current_ = 0; // a fresh open has no current node
    std::size_t written_ = 0;   // bytes of the byte area the answer wrote
};

// The device: the firmware's tree and NVRAM served through requests, the
// kernel's copy of a request, and the opens it has.
class OpenpromDevice : public Device {
public:
    OpenpromDevice(const Machine& m, const DeviceTree& tree, Nvram& nvram, RequestFaults& faults)
        : machine_(m), tree_(tree), nvram_(nvram), faults_(faults), busy_left_(m.faults.openprom_busy) {}

    std::shared_ptr<OpenFile> open(int) override {
        if (busy_left_ > 0) {
            --busy_left_;
            errno = EAGAIN;
            return nullptr;
        }
        if (int e = machine_.faults.openprom_open_error) {
            errno = e;
            return nullptr;
        }
        if (opens_ >= MAX_OPENS) {
            errno = EAGAIN;
            return nullptr;
        }
        return std::make_shared<OpenpromFile>(*this);
    }

private:
    friend class OpenpromFile;

    const Machine& machine_;
    const DeviceTree& tree_;
    Nvram& nvram_;
    RequestFaults& faults_;
    // The kernel's copy of a request: made once, and of each request only
    // the bytes the caller's size gives are copied in and only those the
    // answer wrote are copied out, so no request pays for the whole area.
    std::unique_ptr<OpromBuffer> request_ = std::make_unique<OpromBuffer>();
    int busy_left_;
    int opens_ = 0;
    int walks_ = 0; // successful opens so far: a walk of the tree is one open
};

OpenpromFile::OpenpromFile(OpenpromDevice& device) : device_(device), walk_(++device.walks_) {
    ++device_.opens_;
}

OpenpromFile::~OpenpromFile() {
    --device_.opens_;
}

OpromBuffer* OpenpromFile::request_buffer() {
    return device_.request_.get();
}

const DeviceTree& OpenpromFile::tree() const {
    return device_.tree_;
}

Nvram& OpenpromFile::nvram() const {
    return device_.nvram_;
}

const Machine& OpenpromFile::machine() const {
    return device_.machine_;
}

int OpenpromFile::failure(int request, std::string_view argument) {
    return device_.faults_.failure(request, argument, walk_);
}

} // namespace

std::unique_ptr<Device> make_openprom_device(const Machine& m, const DeviceTree& tree, Nvram& nvram,
                                             RequestFaults& faults) {
    return std::make_unique<OpenpromDevice>(m, tree, nvram, faults);
}

} // namespace sim
