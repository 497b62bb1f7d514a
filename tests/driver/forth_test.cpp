// The firmware's Forth interpreter: the fallback text as an independent
// Forth runs it, and the aborts that make a wrong text fail.
#include "sim/firmware/forth.h"
#include "sim/firmware/nvram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace drivertest {
namespace {

using sim::ForthCell;

// The driver's fallback text, as the firmware receives it.
const std::string TEXT =
    " >r >r >r   cscount ['] options $vfind if     >r r@ >body unaligned-l@ h# 8000.0000 and 0= if       r@ 5 "
    "perform-action r> 3 perform-action false     else       r> drop 0 0 true     then   else     true   then "
    " r> x! r> x! r> x! ";

// The interpreter takes its arguments as plain cells, so an address goes in as a number and is
// good only while the object behind it lives.
ForthCell cell(const void* p) {
    return static_cast<ForthCell>(reinterpret_cast<std::uintptr_t>(p));
}

class Forth : public ::testing::Test {
protected:
    // The firmware's Forth over the NVRAM of machine_'s variables.
    Forth() {
        machine_.nvram = {{"boot-device", "disk", std::string("disk net"), false},
                          {"nvramrc", "", std::nullopt, false},
                          {"use-nvramrc?", "true", std::string("false"), false, sim::NvramType::boolean},
                          {"scsi-initiator-id", "6", std::string("7"), false, sim::NvramType::number}};
    }
    // Runs text with the driver's five arguments.
    sim::ForthResult run(const std::string& text, const char* name) {
        a_ = b_ = c_ = 0x1111;
        return forth_.interpret(text, {0, cell(name), cell(&c_), cell(&b_), cell(&a_)});
    }
    sim::Machine machine_;
    sim::Nvram nvram_{machine_};
    sim::Forth forth_{nvram_};
    alignas(8) ForthCell a_ = 0, b_ = 0, c_ = 0;
};

// A default gives its address, its length and a flag of 0. A variable without one gives 0, 0 and a
// flag of all ones. An unknown name gives back its own address and length under that same flag, so
// a length alone proves nothing: "auto-boot?" leaves 10 in b_.
TEST_F(Forth, TheFallbackTextGivesWhatAnIndependentForthGives) {
    ASSERT_EQ(TEXT.size(), 229u);
    sim::ForthResult r = run(TEXT, "boot-device");
    ASSERT_FALSE(r.aborted) << r.message;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(a_)), b_), "disk net");
    EXPECT_EQ(c_, 0u);
    EXPECT_EQ(r.stack, std::vector<ForthCell>{0});

    r = run(TEXT, "nvramrc");
    ASSERT_FALSE(r.aborted) << r.message;
    EXPECT_EQ(a_, 0u);
    EXPECT_EQ(b_, 0u);
    EXPECT_EQ(c_, ~ForthCell{0});
    EXPECT_EQ(r.stack, std::vector<ForthCell>{0});

    const char* unknown = "auto-boot?";
    r = run(TEXT, unknown);
    ASSERT_FALSE(r.aborted) << r.message;
    EXPECT_EQ(a_, cell(unknown));
    EXPECT_EQ(b_, std::strlen(unknown));
    EXPECT_EQ(c_, ~ForthCell{0});
    EXPECT_EQ(r.stack, std::vector<ForthCell>{0});
}

TEST_F(Forth, ATextWrongByOneCharacterAbortsBeforeStoringAnything) {
    const std::pair<const char*, const char*> typos[] = {
        {"unaligned-l@", "unaligned-w@"}, // unknown word
        {"r> x! r> x! r> x!", "r> x! r> x! r> x@"},
        {"r@ 5 perform", "r@ 6 perform"}, // action past the table
        {"cscount", "cscont"},
    };
    for (auto [from, to] : typos) {
        std::string text = TEXT;
        // If a pattern is no longer in TEXT, find returns npos and replace throws, so a case
        // cannot quietly run the unchanged text.
        text.replace(text.find(from), std::strlen(from), to);
        sim::ForthResult r = run(text, "boot-device");
        EXPECT_TRUE(r.aborted) << to;
        // a_ is the last of the three cells the text stores, so the mark in it shows that the run
        // stopped before its end.
        EXPECT_EQ(a_, 0x1111u) << to;
        EXPECT_TRUE(r.stack.empty()) << to;
    }
}

TEST_F(Forth, Words) {
    struct Case {
        const char* text;
        std::vector<ForthCell> stack;
    };
    const Case cases[] = {
        {"h# 8000.0000", {0x80000000u}},
        {"h# 1,0000", {0x10000}},
        {"10 -1", {16, ~ForthCell{0}}},
        {"TRUE False", {~ForthCell{0}, 0}},
        {"5 0= 0 0=", {0, ~ForthCell{0}}},
        {"h# ff h# 0f and", {0x0f}},
        {"1 2 drop", {1}},
        {"7 >r r@ r>", {7, 7}},
        {"0 if 1 else 2 then 3", {2, 3}},
        {"1 if 0 if 4 else 5 then then", {5}},
        {"1 if 6 then", {6}},
    };
    for (const Case& c : cases) {
        sim::ForthResult r = forth_.interpret(c.text, {});
        EXPECT_FALSE(r.aborted) << c.text << ": " << r.message;
        EXPECT_EQ(r.stack, c.stack) << c.text;
    }
}

TEST_F(Forth, Aborts) {
    for (const char* text : {"drop", "r>", "nosuchword", "1 then", "1 if 2", "['] nosuchword", "h#",
                             "['] drop 3 perform-action", "['] drop >body"}) {
        sim::ForthResult r = forth_.interpret(text, {});
        EXPECT_TRUE(r.aborted) << text;
        EXPECT_FALSE(r.message.empty()) << text;
        EXPECT_TRUE(r.stack.empty()) << text;
    }
    sim::ForthResult r = forth_.interpret("nosuchword", {});
    EXPECT_EQ(r.message, "nosuchword ?");
}

// A boolean or number variable's default is one cell; only decode makes it
// text, so the fallback's decode step is what answers these.
TEST_F(Forth, TypedVariablesNeedTheirDecode) {
    struct Case {
        const char* name;
        ForthCell value; // what get-default leaves
        const char* text;
    };
    for (const Case& c : {Case{"use-nvramrc?", 0, "false"}, Case{"scsi-initiator-id", 7, "7"}}) {
        SCOPED_TRACE(c.name);
        sim::ForthResult r = forth_.interpret("cscount ['] options $vfind drop 5 perform-action", {cell(c.name)});
        ASSERT_FALSE(r.aborted) << r.message;
        EXPECT_EQ(r.stack, std::vector<ForthCell>{c.value});
        r = run(TEXT, c.name);
        ASSERT_FALSE(r.aborted) << r.message;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(a_)), b_), c.text);
        EXPECT_EQ(c_, 0u);
        EXPECT_EQ(r.stack, std::vector<ForthCell>{0});
    }
    // Without its decode step the text stores a cell where an address belongs.
    std::string no_decode = TEXT;
    no_decode.replace(no_decode.find("r> 3 perform-action"), 19, "r> drop            ");
    sim::ForthResult r = run(no_decode, "use-nvramrc?");
    EXPECT_TRUE(r.aborted || c_ != 0 || b_ != 5) << "a boolean's default read as text without decode";
}

TEST_F(Forth, OptionsVocabulary) {
    const char* name = "BOOT-DEVICE";
    sim::ForthResult r = forth_.interpret("cscount ['] options $vfind", {cell(name)});
    ASSERT_FALSE(r.aborted) << r.message;
    ASSERT_EQ(r.stack.size(), 2u);
    EXPECT_NE(r.stack[1], 0u);
    r = forth_.interpret("cscount ['] options $vfind drop >body unaligned-l@", {cell("nvramrc")});
    ASSERT_FALSE(r.aborted) << r.message;
    EXPECT_EQ(r.stack, (std::vector<ForthCell>{0x80000000u}));
    r = forth_.interpret("cscount ['] options $vfind drop 0 perform-action", {cell("boot-device")});
    ASSERT_EQ(r.stack.size(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(r.stack[0])), r.stack[1]), "disk");
}

} // namespace
} // namespace drivertest
