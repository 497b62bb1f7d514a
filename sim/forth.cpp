// The firmware's Forth interpreter. Addresses on its stacks are real
// addresses of this process: the kernel's cells and strings, and firmware
// memory (variable bodies and the decode buffer) kept here.
#include "sim/forth.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace sim {
namespace {

struct Abort {
    std::string message;
};

struct Interp;

// A word of the dictionary. Its address is its execution token.
struct Word {
    std::string name;
    std::function<void(Interp&)> run;          // primitives
    std::vector<std::unique_ptr<Word>> vocab;  // a vocabulary's words
    bool is_vocabulary = false;
    NvramVariable* variable = nullptr;         // a configuration variable
    std::vector<unsigned char> body;           // flag word, then the default text and a NUL
};

// One compiled item of a temporary definition.
struct Item {
    enum Kind { call, literal, branch } kind;
    Word* word = nullptr;
    ForthCell value = 0;
    std::vector<Item> then_part;
    std::vector<Item> else_part;
};

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// Body flag word: bit 31 set means the variable has no default.
constexpr std::uint32_t NO_DEFAULT = 0x80000000u;

// Configuration-variable actions.
enum Action { GET = 0, SET = 1, ADDR = 2, DECODE = 3, ENCODE = 4, GET_DEFAULT = 5, ACTIONS = 6 };

struct Firmware {
    Machine* machine = nullptr;
    std::vector<std::unique_ptr<Word>> forth; // the forth vocabulary
    Word* options = nullptr;
    std::string decode_buffer;
    std::string current_buffer;
};

Firmware& firmware() {
    static Firmware f;
    return f;
}

Word* as_word(ForthCell xt);

struct Interp {
    Firmware& fw;
    std::vector<ForthCell> ds;
    std::vector<ForthCell> rs;
    std::vector<std::string_view> tokens;
    std::size_t next = 0;

    ForthCell pop() {
        if (ds.empty())
            throw Abort{"Stack Underflow"};
        ForthCell v = ds.back();
        ds.pop_back();
        return v;
    }
    void push(ForthCell v) { ds.push_back(v); }
    ForthCell rpop() {
        if (rs.empty())
            throw Abort{"Return Stack Underflow"};
        ForthCell v = rs.back();
        rs.pop_back();
        return v;
    }

    std::optional<std::string_view> token() {
        if (next >= tokens.size())
            return std::nullopt;
        return tokens[next++];
    }

    Word* find(std::string_view name) {
        std::string n = lower(name);
        for (auto it = fw.forth.rbegin(); it != fw.forth.rend(); ++it)
            if ((*it)->name == n)
                return it->get();
        return nullptr;
    }

    // A number in base 16 (the firmware's base); '.' and ',' inside are ignored.
    static std::optional<ForthCell> number(std::string_view t) {
        bool neg = false;
        if (!t.empty() && t[0] == '-') {
            neg = true;
            t.remove_prefix(1);
        }
        ForthCell v = 0;
        int digits = 0;
        for (char c : t) {
            int d;
            if (c == '.' || c == ',')
                continue;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return std::nullopt;
            v = v * 16 + static_cast<ForthCell>(d);
            ++digits;
        }
        if (digits == 0)
            return std::nullopt;
        return neg ? ~v + 1 : v;
    }

    ForthCell hex_operand() {
        auto t = token();
        if (!t)
            throw Abort{"h# ?"};
        auto v = number(*t);
        if (!v)
            throw Abort{std::string(*t) + " ?"};
        return *v;
    }

    ForthCell tick_operand() {
        auto t = token();
        if (!t)
            throw Abort{"['] ?"};
        Word* w = find(*t);
        if (w == nullptr)
            throw Abort{std::string(*t) + " ?"};
        return reinterpret_cast<std::uintptr_t>(w);
    }

    // Compiles up to the else or then that closes an if; returns which.
    std::string compile(std::vector<Item>& out) {
        for (;;) {
            auto t = token();
            if (!t)
                throw Abort{"unterminated if"};
            std::string n = lower(*t);
            if (n == "else" || n == "then")
                return n;
            if (n == "if") {
                out.push_back(compile_if());
            } else if (n == "h#") {
                out.push_back(Item{Item::literal, nullptr, hex_operand(), {}, {}});
            } else if (n == "[']") {
                out.push_back(Item{Item::literal, nullptr, tick_operand(), {}, {}});
            } else if (Word* w = find(*t)) {
                out.push_back(Item{Item::call, w, 0, {}, {}});
            } else if (auto v = number(*t)) {
                out.push_back(Item{Item::literal, nullptr, *v, {}, {}});
            } else {
                throw Abort{std::string(*t) + " ?"};
            }
        }
    }

    Item compile_if() {
        Item it{Item::branch, nullptr, 0, {}, {}};
        if (compile(it.then_part) == "else" && compile(it.else_part) != "then")
            throw Abort{"else ?"};
        return it;
    }

    void execute(Word* w) {
        if (w->run)
            w->run(*this);
        else if (w->is_vocabulary)
            return; // selecting a vocabulary changes no stack
        else
            throw Abort{w->name + " ?"};
    }

    void run(const std::vector<Item>& items) {
        for (const Item& it : items) {
            if (it.kind == Item::call)
                execute(it.word);
            else if (it.kind == Item::literal)
                push(it.value);
            else
                run(pop() != 0 ? it.then_part : it.else_part);
        }
    }

    void interpret() {
        while (auto t = token()) {
            std::string n = lower(*t);
            if (n == "if") {
                // Compiled into a temporary definition, run when the outermost then closes.
                std::vector<Item> def{compile_if()};
                run(def);
            } else if (n == "else" || n == "then") {
                throw Abort{std::string(*t) + " ?"}; // compile-only words
            } else if (n == "h#") {
                push(hex_operand());
            } else if (n == "[']") {
                push(tick_operand());
            } else if (Word* w = find(*t)) {
                execute(w);
            } else if (auto v = number(*t)) {
                push(*v);
            } else {
                throw Abort{std::string(*t) + " ?"};
            }
        }
    }
};

std::vector<Word*>& all_words() {
    static std::vector<Word*> w;
    return w;
}

Word* as_word(ForthCell xt) {
    for (Word* w : all_words())
        if (reinterpret_cast<std::uintptr_t>(w) == xt)
            return w;
    throw Abort{"invalid execution token"};
}

template <typename T>
T* address(ForthCell a) {
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(a));
}

ForthCell cell_of(const void* p) {
    return static_cast<ForthCell>(reinterpret_cast<std::uintptr_t>(p));
}

void add(Firmware& fw, const char* name, std::function<void(Interp&)> fn) {
    auto w = std::make_unique<Word>();
    w->name = name;
    w->run = std::move(fn);
    all_words().push_back(w.get());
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
    NvramVariable& v = *w->variable;
    switch (static_cast<Action>(n)) {
    case GET:
        push_value(in, v, v.current, in.fw.current_buffer);
        break;
    case SET: {
        if (v.type != NvramType::string) {
            ForthCell x = in.pop();
            v.current = v.type == NvramType::boolean ? (x != 0 ? "true" : "false")
                                                     : std::to_string(static_cast<std::int64_t>(x));
            break;
        }
        ForthCell len = in.pop();
        ForthCell addr = in.pop();
        v.current.assign(address<const char>(addr), static_cast<std::size_t>(len));
        break;
    }
    case ADDR:
        in.push(cell_of(w->body.data()));
        break;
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
    default:
        throw Abort{"perform-action: no such action"};
    }
}

// Builds the dictionary for machine m.
void build(Firmware& fw, Machine& m) {
    for (auto& w : fw.forth)
        std::erase(all_words(), w.get());
    if (fw.options != nullptr)
        for (auto& w : fw.options->vocab)
            std::erase(all_words(), w.get());
    fw.forth.clear();
    fw.machine = &m;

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
        Word* voc = as_word(in.pop());
        ForthCell len = in.pop();
        ForthCell addr = in.pop();
        if (!voc->is_vocabulary)
            throw Abort{"$vfind: not a vocabulary"};
        std::string name = lower(std::string_view(address<const char>(addr), static_cast<std::size_t>(len)));
        for (auto& w : voc->vocab)
            if (w->name == name) {
                in.push(cell_of(w.get()));
                in.push(~ForthCell{0});
                return;
            }
        in.push(addr);
        in.push(len);
        in.push(0);
    });
    add(fw, ">body", [](Interp& in) {
        Word* w = as_word(in.pop());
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
        Word* w = as_word(in.pop());
        perform(in, w, n);
    });

    auto options = std::make_unique<Word>();
    options->name = "options";
    options->is_vocabulary = true;
    for (NvramVariable& v : m.nvram) {
        auto w = std::make_unique<Word>();
        w->name = lower(v.name);
        w->variable = &v;
        std::uint32_t flag = v.default_value ? 0 : NO_DEFAULT;
        w->body = {static_cast<unsigned char>(flag >> 24), static_cast<unsigned char>(flag >> 16),
                   static_cast<unsigned char>(flag >> 8), static_cast<unsigned char>(flag)};
        if (v.default_value)
            w->body.insert(w->body.end(), v.default_value->begin(), v.default_value->end());
        w->body.push_back(0);
        all_words().push_back(w.get());
        options->vocab.push_back(std::move(w));
    }
    fw.options = options.get();
    all_words().push_back(options.get());
    fw.forth.push_back(std::move(options));
}

ForthResult& last() {
    static ForthResult r;
    return r;
}

} // namespace

ForthResult forth_interpret(Machine& m, std::string_view text, std::vector<ForthCell> stack) {
    Firmware& fw = firmware();
    // Built afresh each time, so the variables are the machine's as they are now.
    build(fw, m);
    Interp in{fw, std::move(stack), {}, {}, 0};
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
        std::size_t start = i;
        while (i < text.size() && !(text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
        if (i > start)
            in.tokens.push_back(text.substr(start, i - start));
    }
    ForthResult r;
    try {
        in.interpret();
        r.stack = std::move(in.ds);
    } catch (const Abort& a) {
        // The firmware prints the offender and resets both stacks.
        r.aborted = true;
        r.message = a.message;
    }
    return r;
}

const ForthResult& last_interpretation() {
    return last();
}

// Records the result of prom_interpret (see cif.cpp).
void record_interpretation(ForthResult r) {
    last() = std::move(r);
}

// Forgets the dictionary, so the next machine's variables are used.
void reset_firmware() {
    Firmware& fw = firmware();
    for (auto& w : fw.forth)
        std::erase(all_words(), w.get());
    if (fw.options != nullptr)
        for (auto& w : fw.options->vocab)
            std::erase(all_words(), w.get());
    fw.forth.clear();
    fw.options = nullptr;
    fw.machine = nullptr;
    last() = ForthResult{};
}

} // namespace sim
