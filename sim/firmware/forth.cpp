// The firmware's Forth interpreter. Addresses on its stacks are real
// addresses of this process: the kernel's cells and strings, and firmware
// memory (variable bodies and the decode buffer) kept here. The words it
// knows are sim/firmware/forth_words.cpp.
#include "sim/firmware/forth.h"
#include "sim/firmware/forth_internal.h"

#include <cstdint>

namespace sim::forth {

ForthCell Interp::pop() {
    if (ds.empty())
        throw Abort{"Stack Underflow"};
    ForthCell v = ds.back();
    ds.pop_back();
    return v;
}

void Interp::push(ForthCell v) {
    ds.push_back(v);
}

ForthCell Interp::rpop() {
    if (rs.empty())
        throw Abort{"Return Stack Underflow"};
    ForthCell v = rs.back();
    rs.pop_back();
    return v;
}

std::optional<std::string_view> Interp::token() {
    if (next >= tokens.size())
        return std::nullopt;
    return tokens[next++];
}

Word* Interp::find(std::string_view name) {
    std::string n = lower_case(name);
    for (auto it = fw.forth.rbegin(); it != fw.forth.rend(); ++it)
        if ((*it)->name == n)
            return it->get();
    return nullptr;
}

std::optional<ForthCell> Interp::number(std::string_view t) {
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

ForthCell Interp::hex_operand() {
    auto t = token();
    if (!t)
        throw Abort{"h# ?"};
    auto v = number(*t);
    if (!v)
        throw Abort{std::string(*t) + " ?"};
    return *v;
}

ForthCell Interp::tick_operand() {
    auto t = token();
    if (!t)
        throw Abort{"['] ?"};
    Word* w = find(*t);
    if (w == nullptr)
        throw Abort{std::string(*t) + " ?"};
    return reinterpret_cast<std::uintptr_t>(w);
}

std::string Interp::compile(std::vector<Item>& out) {
    for (;;) {
        auto t = token();
        if (!t)
            throw Abort{"unterminated if"};
        std::string n = lower_case(*t);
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

Item Interp::compile_if() {
    Item it{Item::branch, nullptr, 0, {}, {}};
    if (compile(it.then_part) == "else" && compile(it.else_part) != "then")
        throw Abort{"else ?"};
    return it;
}

void Interp::execute(Word* w) {
    if (w->run)
        w->run(*this);
    else if (w->is_vocabulary)
        return; // selecting a vocabulary changes no stack
    else
        throw Abort{w->name + " ?"};
}

void Interp::run(const std::vector<Item>& items) {
    for (const Item& it : items) {
        if (it.kind == Item::call)
            execute(it.word);
        else if (it.kind == Item::literal)
            push(it.value);
        else
            run(pop() != 0 ? it.then_part : it.else_part);
    }
}

void Interp::interpret() {
    while (auto t = token()) {
        std::string n = lower_case(*t);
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

void forget_dictionary(Firmware& fw) {
    for (auto& w : fw.forth)
        std::erase(fw.words, w.get());
    if (fw.options != nullptr)
        for (auto& w : fw.options->vocab)
            std::erase(fw.words, w.get());
    fw.forth.clear();
    fw.options = nullptr;
    fw.variable_words.clear();
}

Word* as_word(const Firmware& fw, ForthCell xt) {
    for (Word* w : fw.words)
        if (reinterpret_cast<std::uintptr_t>(w) == xt)
            return w;
    throw Abort{"invalid execution token"};
}

} // namespace sim::forth

namespace sim {

using namespace forth;

Forth::Forth(Nvram& nvram) : fw_(std::make_unique<Firmware>(nvram)) {}

Forth::~Forth() = default;

ForthResult Forth::interpret(std::string_view text, std::vector<ForthCell> stack) {
    Firmware& fw = *fw_;
    // Built afresh each time, so the variables are the machine's as they are
    // now; only the words of those looked up are made (sim/firmware/forth_words.cpp).
    build(fw);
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

} // namespace sim
