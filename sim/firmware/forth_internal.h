// What the firmware's Forth interpreter (sim/firmware/forth.cpp) and its dictionary
// (sim/firmware/forth_words.cpp) share: words, compiled items, the firmware's memory
// and the interpreter's state.
#pragma once

#include "sim/description/machine.h"
#include "sim/firmware/forth_cell.h"
#include "sim/firmware/nvram.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sim::forth {

// An abort of the interpretation, with what the firmware prints.
struct Abort {
    std::string message;
};

struct Interp;

// A word of the dictionary. Its address is its execution token.
struct Word {
    std::string name;
    std::function<void(Interp&)> run;         // primitives
    std::vector<std::unique_ptr<Word>> vocab; // a vocabulary's words
    bool is_vocabulary = false;
    const NvramVariable* variable = nullptr; // a configuration variable
    std::size_t position = NO_VARIABLE;      // and its position in the NVRAM
    std::vector<unsigned char> body;         // flag word, then the default text and a NUL
};

// One compiled item of a temporary definition.
struct Item {
    enum Kind { call, literal, branch } kind;
    Word* word = nullptr;
    ForthCell value = 0;
    std::vector<Item> then_part;
    std::vector<Item> else_part;
};

// The firmware's dictionary and memory. The options vocabulary holds the
// words of the variables an interpretation has looked up, made at their
// first lookup from the machine's variables as they are then.
struct Firmware {
    explicit Firmware(Nvram& n) : nvram(n) {}
    Nvram& nvram;
    std::vector<std::unique_ptr<Word>> forth; // the forth vocabulary
    Word* options = nullptr;
    std::unordered_map<std::size_t, Word*> variable_words; // by position in the NVRAM
    std::vector<Word*> words;                              // every word that is an execution token now
    std::string decode_buffer;
    std::string current_buffer;
};

// One interpretation: its stacks and the text's tokens.
struct Interp {
    Firmware& fw;
    std::vector<ForthCell> ds;
    std::vector<ForthCell> rs;
    std::vector<std::string_view> tokens;
    std::size_t next = 0;

    // Pops the data stack; an abort when it is empty.
    ForthCell pop();
    // Pushes v on the data stack.
    void push(ForthCell v);
    // Pops the return stack; an abort when it is empty.
    ForthCell rpop();
    // The next token of the text; none at its end.
    std::optional<std::string_view> token();
    // The forth vocabulary's latest word of that name, in any case; null when none.
    Word* find(std::string_view name);
    // A number in base 16 (the firmware's base); '.' and ',' inside are ignored.
    static std::optional<ForthCell> number(std::string_view t);
    // The number after h#, in base 16.
    ForthCell hex_operand();
    // The execution token of the word after ['].
    ForthCell tick_operand();
    // Compiles up to the else or then that closes an if; returns which.
    std::string compile(std::vector<Item>& out);
    // Compiles an if ... [else ...] then, the if already read.
    Item compile_if();
    // Runs w; an abort for a word that does nothing when run.
    void execute(Word* w);
    // Runs a compiled definition.
    void run(const std::vector<Item>& items);
    // Interprets the tokens to the end of the text.
    void interpret();
};

// Empties fw's vocabularies; their words are no execution tokens any more.
void forget_dictionary(Firmware& fw);
// The word of fw's execution token xt; an abort when none is.
Word* as_word(const Firmware& fw, ForthCell xt);
// Builds fw's dictionary over its NVRAM's variables as they are now
// (sim/firmware/forth_words.cpp).
void build(Firmware& fw);

} // namespace sim::forth
