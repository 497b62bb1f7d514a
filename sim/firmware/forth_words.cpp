// The firmware's dictionary: the words drivers use and the "options"
// vocabulary of the machine's NVRAM configuration variables, with their
// actions (get, set, decode, encode, get-default).
#include "sim/firmware/forth_internal.h"

#include <cstdlib>
#include <cstring>

namespace sim::forth {
namespace {

// Body flag word: bit 31 set means the variable has no default.
constexpr std::uint32_t NO_DEFAULT = 0x80000000u;

// Configuration-variable actions.
enum Action { GET = 0, SET = 1, ADDR = 2, DECODE = 3, ENCODE = 4, GET_DEFAULT = 5, ACTIONS = 6 };

// The memory at address cell a, as a T.
template <typename T>
T* address(ForthCell a) {
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(a));
}

// The cell of address p.
ForthCell cell_of(const void* p) {
    return static_cast<ForthCell>(reinterpret_cast<std::uintptr_t>(p));
}

// Adds primitive name, run by fn, to the forth vocabulary.
void add(Firmware& fw, const char* name, std::function<void(Interp&)> fn) {
    auto w = std::make_unique<Word>();
    w->name = name;
    w->run = std::move(fn);
    fw.words.push_back(w.get());
    fw.forth.push_back(std::move(w));
}

// The cell a boolean or number variable's text stands for.
ForthCell typed_cell(const NvramVariable& v, const std::string& text) {
    if (v.type == NvramType::boolean)
        return text == "true" ? ~ForthCell{0} : 0;
    return static_cast<ForthCell>(std::strtoll(text.c_str(), nullptr, 10));
}

// Pushes a variable's value as get and get-default leave it: a string as
// ( addr len ) of text in firmware memory, a boolean or number as one cell.
void push_value(Interp& in, const NvramVariable& v, const std::string& text, std::string& buffer) {
    if (v.type != NvramType::string) {
        in.push(typed_cell(v, text));
        return;
    }
    buffer = text;
    in.push(cell_of(buffer.data()));
    in.push(buffer.size());
}

// Runs action n of configuration variable w.
void perform(Interp& in, Word* w, ForthCell n) {
    if (w->variable == nullptr || n >= ACTIONS)
        throw Abort{"perform-action: no such action"};
    const NvramVariable& v = *w->variable;
    Nvram& nvram = in.fw.nvram;
    switch (static_cast<Action>(n)) {
        case GET: push_value(in, v, nvram.current(w->position), in.fw.current_buffer); break;
        case SET: {
            if (v.type != NvramType::string) {
                ForthCell x = in.pop();
                nvram.set_current(w->position, v.type == NvramType::boolean
                                                   ? (x != 0 ? "true" : "false")
                                                   : std::to_string(static_cast<std::int64_t>(x)));
                break;
            }
            ForthCell len = in.pop();
            ForthCell addr = in.pop();
            nvram.set_current(w->position, std::string(address<const char>(addr), static_cast<std::size_t>(len)));
            break;
        }
        case ADDR: in.push(cell_of(w->body.data())); break;
        case DECODE: { // ( value -- addr len ): the value as text
            if (v.type == NvramType::boolean) {
                in.fw.decode_buffer = in.pop() != 0 ? "true" : "false";
            } else if (v.type == NvramType::number) {
                in.fw.decode_buffer = std::to_string(static_cast<std::int64_t>(in.pop()));
            } else {
                ForthCell len = in.pop();
                ForthCell addr = in.pop();
                in.fw.decode_buffer.assign(address<const char>(addr), static_cast<std::size_t>(len));
            }
            in.push(cell_of(in.fw.decode_buffer.data()));
            in.push(in.fw.decode_buffer.size());
            break;
        }
        case ENCODE: // ( addr len -- value )
            if (in.ds.size() < 2)
                throw Abort{"Stack Underflow"};
            if (v.type != NvramType::string) {
                ForthCell len = in.pop();
                ForthCell addr = in.pop();
                in.push(typed_cell(v, std::string(address<const char>(addr), static_cast<std::size_t>(len))));
            }
            break;
        case GET_DEFAULT:
            if (!v.default_value) {
                // Nothing to give: a string's empty text, a zero cell.
                if (v.type == NvramType::string)
                    in.push(0);
                in.push(0);
            } else if (v.type != NvramType::string) {
                in.push(typed_cell(v, *v.default_value));
            } else {
                in.push(cell_of(w->body.data() + 4));
                in.push(v.default_value->size());
            }
            break;
        default: throw Abort{"perform-action: no such action"};
    }
}

// The word of the variable at position p of the machine's variables, made
// at its first lookup: its name in lower case, its body the flag word, the
// default text and a NUL.
Word* variable_word(Firmware& fw, std::size_t p) {
    if (auto it = fw.variable_words.find(p); it != fw.variable_words.end())
        return it->second;
    const NvramVariable& v = fw.nvram.variables()[p];
    auto w = std::make_unique<Word>();
    w->name = lower_case(v.name);
    w->variable = &v;
    w->position = p;
    std::uint32_t flag = v.default_value ? 0 : NO_DEFAULT;
    w->body = {static_cast<unsigned char>(flag >> 24), static_cast<unsigned char>(flag >> 16),
               static_cast<unsigned char>(flag >> 8), static_cast<unsigned char>(flag)};
    if (v.default_value)
        w->body.insert(w->body.end(), v.default_value->begin(), v.default_value->end());
    w->body.push_back(0);
    Word* word = w.get();
    fw.words.push_back(word);
    fw.options->vocab.push_back(std::move(w));
    fw.variable_words.emplace(p, word);
    return word;
}

} // namespace

void build(Firmware& fw) {
    forget_dictionary(fw);

    add(fw, ">r", [](Interp& in) { in.rs.push_back(in.pop()); });
    add(fw, "r>", [](Interp& in) { in.push(in.rpop()); });
    add(fw, "r@", [](Interp& in) {
        if (in.rs.empty())
            throw Abort{"Return Stack Underflow"};
        in.push(in.rs.back());
    });
    add(fw, "drop", [](Interp& in) { in.pop(); });
    add(fw, "and", [](Interp& in) {
        ForthCell b = in.pop();
        in.push(in.pop() & b);
    });
    add(fw, "0=", [](Interp& in) { in.push(in.pop() == 0 ? ~ForthCell{0} : 0); });
    add(fw, "true", [](Interp& in) { in.push(~ForthCell{0}); });
    add(fw, "false", [](Interp& in) { in.push(0); });
    add(fw, "cscount", [](Interp& in) {
        ForthCell a = in.pop();
        in.push(a);
        in.push(std::strlen(address<const char>(a)));
    });
    add(fw, "$vfind", [](Interp& in) {
        Word* voc = as_word(in.fw, in.pop());
        ForthCell len = in.pop();
        ForthCell addr = in.pop();
        if (!voc->is_vocabulary)
            throw Abort{"$vfind: not a vocabulary"};
        // The one vocabulary is options: its variables are found through
        // the NVRAM's index, in any case.
        std::string_view name(address<const char>(addr), static_cast<std::size_t>(len));
        std::size_t p = voc == in.fw.options ? in.fw.nvram.position_any_case(name) : NO_VARIABLE;
        if (p != NO_VARIABLE) {
            in.push(cell_of(variable_word(in.fw, p)));
            in.push(~ForthCell{0});
            return;
        }
        in.push(addr);
        in.push(len);
        in.push(0);
    });
    add(fw, ">body", [](Interp& in) {
        Word* w = as_word(in.fw, in.pop());
        if (w->body.empty())
            throw Abort{">body: no body"};
        in.push(cell_of(w->body.data()));
    });
    add(fw, "unaligned-l@", [](Interp& in) {
        const auto* p = address<const unsigned char>(in.pop());
        in.push((ForthCell{p[0]} << 24) | (ForthCell{p[1]} << 16) | (ForthCell{p[2]} << 8) | ForthCell{p[3]});
    });
    add(fw, "x!", [](Interp& in) {
        ForthCell a = in.pop();
        ForthCell x = in.pop();
        if (a % 8 != 0)
            throw Abort{"x!: unaligned address"}; // the processor traps
        std::memcpy(address<void>(a), &x, sizeof x);
    });
    add(fw, "perform-action", [](Interp& in) {
        ForthCell n = in.pop();
        Word* w = as_word(in.fw, in.pop());
        perform(in, w, n);
    });

    auto options = std::make_unique<Word>();
    options->name = "options";
    options->is_vocabulary = true;
    fw.options = options.get();
    fw.words.push_back(options.get());
    fw.forth.push_back(std::move(options));
}

} // namespace sim::forth
