// Machine descriptions: what a description builds, the built-in and example
// machines, the one-line refusals, and machine folders that keep their PROMs.
#include "image/board_types.h"
#include "image/format.h"
#include "platform/ddi.h"
#include "sim/description/description.h"
#include "sim/description/device_path.h"
#include "sim/description/machine_folder.h"
#include "sim/description/prom_image.h"
#include "sim/runtime.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// Integer properties are four bytes in native order. A missing property is recorded as a failure
// here; a wrong size just gives -999, which then fails the caller's comparison.
std::int32_t int_prop(const sim::Node& n, const char* name) {
    const sim::Property* p = n.find(name);
    EXPECT_NE(p, nullptr) << name;
    if (!p || p->value.size() != 4)
        return -999;
    std::int32_t v;
    // Copied rather than cast, since the bytes of a property need not be aligned for an integer.
    std::memcpy(&v, p->value.data(), 4);
    return v;
}

// Keeps the terminating NUL, so callers compare with a string that has '\0' appended. An absent
// property gives a marker text instead of a failure.
std::string str_prop(const sim::Node& n, const char* name) {
    const sim::Property* p = n.find(name);
    if (!p)
        return "<absent>";
    return std::string(p->value.begin(), p->value.end());
}

// Looks at direct children, not deeper, and gives the first match or null. The pointer belongs to
// the tree and dies with its machine.
const sim::Node* child_named(const sim::Node& n, const char* name) {
    for (const auto& c : n.children)
        if (str_prop(*c, "name") == std::string(name) + '\0')
            return c.get();
    return nullptr;
}

// The other checks lean on the description's order: the CPU board comes first, so types[0] and
// proms[0] both refer to it.
TEST(DefaultMachine, HasWriteEnabledBoardsOfSeveralTypesWithAnOldCpu) {
    std::unique_ptr<sim::Machine> m = sim::default_machine();
    EXPECT_EQ(m->hw_class, "zim4u");
    EXPECT_EQ(m->platform, "VORQ,Ostrel-Server");
    std::vector<std::string> types;
    std::vector<int> numbers;
    bool node_between = false;
    for (const auto& c : m->root->children) {
        if (str_prop(*c, "name") != std::string("zdv") + '\0') {
            // Becomes true once a node that is not a board follows at least one board, which shows
            // that boards need not be neighbours in the tree.
            node_between = node_between || !numbers.empty();
            continue;
        }
        numbers.push_back(int_prop(*c, "board#"));
        types.push_back(str_prop(*c, "board-type"));
    }
    EXPECT_TRUE(node_between);
    // The gaps are deliberate data: code that took a board's position for its number would give 0,
    // 1, 2, 3, 4 here.
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 4, 7, 10}));
    ASSERT_EQ(types.size(), 5u);
    EXPECT_EQ(types[0], std::string("cpu") + '\0');
    EXPECT_EQ(types[1], std::string("mem") + '\0');
    ASSERT_EQ(m->proms.size(), 5u);
    for (const sim::Prom& p : m->proms)
        EXPECT_TRUE(p.write_enabled);
    // The CPU board's firmware is 3.2.8, below 3.2.9.
    PromSectionHeader first = decode_section_header(m->proms[0].storage.data());
    // The version is packed one byte per part, so 3.2.8 becomes 0x030208 and versions compare as
    // plain integers.
    EXPECT_EQ(section_version(first), 0x030208u);
    ASSERT_EQ(m->kstats.size(), 5u);
    for (const sim::KstatInstance& k : m->kstats)
        EXPECT_TRUE(*k.bsr & 0x20);
    int customised = 0;
    // Adds one for a variable that has a default and differs from it. The test for a default comes
    // first, so an empty one is not dereferenced; variables without a default do not count.
    for (const sim::NvramVariable& v : m->nvram)
        customised += v.default_value && v.current != *v.default_value;
    EXPECT_GE(customised, 2);
    EXPECT_TRUE(m->config_default_service);
}

TEST(ExampleMachines, EveryOneLoads) {
    int seen = 0;
    // The directory comes from the build, so the test does not depend on where it is started, and
    // a new example is picked up without a change here.
    for (const auto& e : std::filesystem::directory_iterator(KELVANE_SOURCE_DIR "/sim/machines")) {
        if (e.path().extension() != ".toml")
            continue;
        ++seen;
        EXPECT_NO_THROW(sim::load_description_file(e.path().string())) << e.path();
    }
    // Keeps the test from passing on a folder in which no description was found.
    EXPECT_GE(seen, 4);
}

// Board number, port id and instance are given three different values (10, 12, 3), so a mix-up
// between them shows. One table must yield the tree node, its PROM child, the status register and
// the chip contents.
TEST(Description, BoardShorthandBuildsNodeChildStatisticAndProm) {
    auto m = sim::parse_description(R"(
[[node]]
board = 10
type = "dual-pci"
portid = 12
write-enabled = false
instance = 3
prom = { version = "1.2.3", date = "1999-12-31 23:59" }
)",
                                    "t.toml");
    ASSERT_EQ(m->root->children.size(), 1u);
    const sim::Node& zdv = *m->root->children[0];
    EXPECT_EQ(int_prop(zdv, "board#"), 10);
    EXPECT_EQ(int_prop(zdv, "qpt-portid"), 12);
    const sim::Node* q = child_named(zdv, "quarlet");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(str_prop(*q, "version"), std::string("1.2.3") + '\0');
    ASSERT_EQ(q->regs.size(), 1u);
    EXPECT_EQ(q->regs[0].size, 0x80000u);
    // The address is chosen by the shorthand, since the text gives none; it must be a multiple of
    // 0x2000.
    EXPECT_EQ(q->regs[0].phys % 0x2000, 0u);
    ASSERT_EQ(m->proms.size(), 1u);
    // The PROM refers to the node inside the tree, not to a copy, so the machine has to keep that
    // node alive.
    EXPECT_EQ(m->proms[0].node, q);
    EXPECT_FALSE(m->proms[0].write_enabled);
    ASSERT_EQ(m->kstats.size(), 1u);
    EXPECT_EQ(m->kstats[0].instance, 3);
    // Built from the board number, not the port id, together with the switched-off write enable.
    EXPECT_EQ(*m->kstats[0].bsr, sim::board_status_register(10, false));
    // The header is checked byte by byte rather than through the decoder, so an error shared by
    // encoder and decoder would still show.
    const std::uint8_t* h = m->proms[0].storage.data();
    EXPECT_EQ(std::memcmp(h, "TGRX", 4), 0);
    EXPECT_EQ(h[8], 4);                  // dual-pci
    // 1999 is 0x07CF, so byte 22 holds 0x07 and byte 23 holds 0xCF.
    EXPECT_EQ(h[22] << 8 | h[23], 1999); // big-endian year
    EXPECT_EQ(h[27], 59);
}

TEST(Description, KernelAndFirmwareChoices) {
    auto m = sim::parse_description(R"(
gid = 14
[kernel]
device-owner = 100
device-group = 14
device-mode = 0o640
soft-state-init-error = "ENOMEM"
mod-install-error = "EBUSY"
soft-state-zalloc-fails = true
soft-state-get-fails = true
minor-node-fails = true
kmem-allocations = 3
kpfnum-invalid = true
[firmware]
config-default-length = 40000
option-sizes-count-nul = true
[[nvram]]
name = "scsi-initiator-id"
type = "number"
default = "7"
)",
                                    "kernel.toml");
    EXPECT_EQ(m->gid, 14);
    EXPECT_EQ(m->board_devices.owner, 100);
    EXPECT_EQ(m->board_devices.group, 14);
    EXPECT_EQ(m->board_devices.mode, 0640u);
    EXPECT_EQ(m->kernel_faults.soft_state_init_error, ddi::kerr::nomem);
    EXPECT_EQ(m->kernel_faults.mod_install_error, ddi::kerr::busy);
    EXPECT_TRUE(m->kernel_faults.soft_state_zalloc_fails);
    EXPECT_TRUE(m->kernel_faults.soft_state_get_fails);
    EXPECT_TRUE(m->kernel_faults.minor_node_fails);
    EXPECT_EQ(m->kernel_faults.kmem_allocations_left, 3);
    EXPECT_TRUE(m->kernel_faults.kpfnum_invalid);
    EXPECT_EQ(m->service_length, std::optional<std::uint32_t>{40000});
    EXPECT_TRUE(m->option_sizes_count_nul);
    ASSERT_EQ(m->nvram.size(), 1u);
    EXPECT_EQ(m->nvram[0].type, sim::NvramType::number);
    EXPECT_EQ(m->nvram[0].current, "0"); // a number's current value by default

    auto plain = sim::parse_description("", "plain.toml"); // the defaults: root's device, 0600
    EXPECT_EQ(plain->board_devices.owner, 0);
    EXPECT_EQ(plain->board_devices.mode, 0600u);
    EXPECT_EQ(plain->kernel_faults.kmem_allocations_left, -1);
    EXPECT_FALSE(plain->option_sizes_count_nul);

    // Kernel memory run out leaves no allocation, whatever the kernel allows.
    auto exhausted =
        sim::parse_description("[faults]\nkmem-exhausted = true\n[kernel]\nkmem-allocations = 3\n", "exhausted.toml");
    EXPECT_EQ(exhausted->kernel_faults.kmem_allocations_left, 0);
}

// Integers take four bytes each with nothing between them, text gets a NUL, and raw bytes are kept
// as given without one.
TEST(Description, PropertyValuesAsTheDeviceDeliversThem) {
    auto m = sim::parse_description(R"(
[[node]]
name = "odd"
props = { n = -1, cells = [1, 2], raw = { bytes = [0x41, 0x42] }, long = { text = "x", repeat = 300 }, empty = [] }
)",
                                    "t.toml");
    const sim::Node& n = *m->root->children[0];
    EXPECT_EQ(int_prop(n, "n"), -1);
    std::int32_t cells[2];
    // Stops the test before the copy below would read past a value that is too short.
    ASSERT_EQ(n.find("cells")->value.size(), 8u);
    std::memcpy(cells, n.find("cells")->value.data(), 8); // native order
    EXPECT_EQ(cells[0], 1);
    EXPECT_EQ(cells[1], 2);
    EXPECT_EQ(str_prop(n, "raw"), "AB");
    // The repeats come first and a single NUL follows: 300 times one byte plus one makes 301.
    EXPECT_EQ(n.find("long")->value.size(), 301u);
    // An empty array gives a property that exists with no bytes, which is not the same as an
    // absent one.
    EXPECT_TRUE(n.find("empty")->value.empty());
}

// Device paths as the firmware tree gives them: each node's unit address
// from its "reg" property (or its register sets), else its board's number.
TEST(DevicePath, EachNodeByItsUnitAddress) {
    // The nodes cover the sources of an address in turn: none, a board number, a port id used
    // because board is -1, neither of the two, and a reg property next to a board number.
    auto m = sim::parse_description(R"(
[[node]]
name = "packages"
[[node]]
board = 10
type = "dual-pci"
child = [{ name = "lanx", reg = [{ phys = 0x100000000, size = 0x100 }] }]
[[node]]
board = -1
portid = 6
type = "cpu"
[[node]]
board = -1
type = "cpu"
reg = [{ phys = 0x1f0, size = 0x80000 }]
[[node]]
name = "clock-board"
props = { "board#" = 2, reg = [0x1d, 0x40, 0x10] }
)",
                                    "t.toml");
    struct Case {
        const sim::Node* node;
        const char* path;
    };
    const auto& top = m->root->children;
    // Unit addresses are hexadecimal, high 32 bits first: board 10 is a,0, and phys 0x100000000
    // splits into 1,0. The shorthand's PROM addresses follow the order of the boards, not their
    // numbers: the first board gets 1e0 although it is board 10, the second 1e1. A reg property
    // gives its first two cells, 1d and 40.
    const Case cases[] = {
        {m->root.get(), ""},
        {top[0].get(), "/packages"},
        {top[1].get(), "/zdv@a,0"},
        {top[1]->children[0].get(), "/zdv@a,0/quarlet@1e0,0"}, // the board's slot in the shorthand
        {top[1]->children[1].get(), "/zdv@a,0/lanx@1,0"},
        {top[2]->children[0].get(), "/zdv@6,0/quarlet@1e1,0"}, // by qpt-portid
        {top[3]->children[0].get(), "/zdv/quarlet@0,1f0"},     // no number at all
        {top[4].get(), "/clock-board@1d,40"},                  // the property wins over board#
    };
    for (const Case& c : cases)
        EXPECT_EQ(sim::device_path(c.node), c.path) << c.path;
}

// Reads the raw bytes of both sections for board types 1 to 6. Where the second section starts
// depends on the type: 0x40000 for type 1, 0x70000 for type 4.
TEST(Image, GeneratedImagesFollowTheFormat) {
    for (int type = 1; type <= 6; ++type) {
        std::vector<std::uint8_t> img = sim::generate_image(type);
        ASSERT_EQ(img.size(), 0x80000u);
        for (std::uint32_t at : {0u, second_section_offset(type)}) {
            const std::uint8_t* h = img.data() + at;
            ASSERT_EQ(std::memcmp(h, "TGRX", 4), 0);
            // Big-endian length of the body. The top byte is widened to unsigned first, because
            // shifting an int of 0x80 or more by 24 would reach the sign bit.
            std::uint32_t len = std::uint32_t(h[4]) << 24 | h[5] << 16 | h[6] << 8 | h[7];
            // Must hold before the next check, which lets checksum run over len bytes after the
            // 32-byte header.
            ASSERT_LE(at + 32 + len, 0x80000u);
            // The checksum covers the body without the header, and the header keeps its low 16
            // bits.
            EXPECT_EQ(h[10] << 8 | h[11], static_cast<std::uint16_t>(checksum(h + 32, static_cast<std::int32_t>(len))));
            // The first section carries the board's type and the second carries 0, whatever the
            // board.
            EXPECT_EQ(h[8], at == 0 ? type : 0);
        }
        EXPECT_EQ(img[0x7FFFF], 0xFF);
    }
    EXPECT_EQ(second_section_offset(1), 0x40000u);
    EXPECT_EQ(second_section_offset(4), 0x70000u);
    std::vector<std::uint8_t> cpu = sim::generate_image(1);
    // Packed versions compare numerically: the carried 3.2.11 is 0x03020B, above 0x030209,
    // although as text it would sort below 3.2.9.
    EXPECT_GE(section_version(decode_section_header(cpu.data())), 0x030209u); // a carried CPU image needs no warning
}

// The message is the complete text expected, with file name and line, so any change of wording has
// to be made here too.
struct BadCase {
    const char* text;
    const char* message;
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.message;
}

class BadDescription : public testing::TestWithParam<BadCase> {};

// A description is refused at its first problem with one DescriptionError. An exception of another
// type is not caught here and fails the test.
TEST_P(BadDescription, IsRefusedWithOneLine) {
    try {
        sim::parse_description(GetParam().text, "bad.toml");
        // Reached when the text was parsed without an exception; it ends the test body.
        FAIL() << "accepted";
    } catch (const sim::DescriptionError& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadDescription,
    testing::Values(
        BadCase{"platform = \"x\"\nfrob = 1\n", "bad.toml:2: unknown key 'frob' in the machine"},
        BadCase{"uid = \"root\"\n", "bad.toml:1: 'uid' must be an integer, not a string"},
        BadCase{"uid = -3\n", "bad.toml:1: 'uid' = -3 is out of range (0 to 2147483647)"},
        BadCase{"timing = \"slowly\"\n", "bad.toml:1: timing is \"fast\" or \"datasheet\", not 'slowly'"},
        BadCase{"[[node]]\nboard = 1\n", "bad.toml:1: a board needs a type, such as type = \"cpu\""},
        BadCase{"[[node]]\nboard = 1\ntype = \"cpu\"\ncolour = 2\n", "bad.toml:4: unknown key 'colour' in a board"},
        BadCase{"[[node]]\nboard = 1\ntype = \"fpga\"\n",
                "bad.toml:3: no carried image for this board's type: give prom.image, prom.file, prom.erased or "
                "prom.bytes"},
        BadCase{"[[node]]\nboard = 1\ntype = \"cpu\"\nprom = { version = \"3.2\" }\n",
                "bad.toml:4: version '3.2' is not major.minor.micro, each 0 to 255"},
        BadCase{"[[node]]\nboard = 1\ntype = \"cpu\"\nprom = { date = \"2001/03/12\" }\n",
                "bad.toml:4: date '2001/03/12' is not \"YYYY/MM/DD HH:MM\""},
        BadCase{"[[node]]\nboard = 1\ntype = \"cpu\"\nprom = { erased = true, image = \"cpu\" }\n",
                "bad.toml:4: a prom holds one of image, file, erased or bytes"},
        BadCase{"[[node]]\nboard = 1\ntype = \"cpu\"\n[[node.prom.fault]]\nkind = \"sector-wont-erase\"\nfirst = 8\n",
                "bad.toml:6: 'first' = 8 is out of range (0 to 7)"},
        BadCase{"[[node]]\nboard = 1\ntype = \"cpu\"\n[[node]]\nboard = 2\ntype = \"cpu\"\ninstance = 0\n",
                "bad.toml:7: kstat instance 0 is given twice"},
        BadCase{"[[node]]\nname = \"quarlet\"\nprom = { image = \"cpu\" }\n",
                "bad.toml:3: a node with a prom needs a register set (reg) for it"},
        BadCase{"[[node]]\nboard = 1\ntype = \"cpu\"\nreg = [{ phys = 0, size = 0x80000 }]\n"
                "[[node]]\nboard = 2\ntype = \"cpu\"\nreg = [{ phys = 0x40000, size = 0x80000 }]\n",
                "bad.toml:8: this PROM's register set overlaps the one of the PROM on line 4"},
        BadCase{"[[nvram]]\nname = \"boot-device\"\ncurrent = \"disk\"\n",
                "bad.toml:1: nvram variable 'boot-device' needs either default = \"...\" or no-default = true"},
        BadCase{"[faults]\nopenprom-error = \"EWHAT\"\n", "bad.toml:2: unknown error name 'EWHAT'"},
        BadCase{"[kernel]\nmod-install-error = \"ENOSPC\"\n",
                "bad.toml:2: 'ENOSPC' is no error the kernel's services return"},
        BadCase{"[kernel]\ndevice-mode = 0o1777\n", "bad.toml:2: 'device-mode' = 1023 is out of range (0 to 511)"},
        BadCase{"[[nvram]]\nname = \"auto-boot?\"\ntype = \"boolean\"\ncurrent = \"yes\"\ndefault = \"true\"\n",
                "bad.toml:4: nvram variable 'auto-boot?' is a boolean (\"true\" or \"false\"), not 'yes'"},
        BadCase{"[[nvram]]\nname = \"n\"\ntype = \"number\"\ndefault = \"0x10\"\n",
                "bad.toml:4: nvram variable 'n' is a number (decimal), not '0x10'"},
        BadCase{"[[nvram]]\nname = \"n\"\ntype = \"list\"\ndefault = \"\"\n",
                "bad.toml:3: an nvram type is \"string\", \"boolean\" or \"number\", not 'list'"},
        BadCase{"[[node]]\nname = \"n\"\nprops = { p = 1.5 }\n",
                "bad.toml:3: property 'p' cannot be a number: use a string, an integer, an array of integers or a "
                "table"},
        BadCase{"[[node]]\nname = \"n\"\nprops = { p = 0x100000000 }\n",
                "bad.toml:3: property 'p' = 4294967296 does not fit 32 bits"},
        BadCase{"node = 3\n", "bad.toml:1: 'node' must be an array of tables ([[node]]), not an integer"},
        BadCase{"[[node]]\nname = \"n\"\nprops = { p = { text = \"abcd\", repeat = 1048576 } }\n",
                "bad.toml:3: property 'p': 1048576 times 4 bytes make 4194305; a value holds at most 524288"},
        BadCase{"[[node]]\nname = \"n\"\nprops = { p = { text = \"ab\", repeat = 262144 } }\n",
                "bad.toml:3: property 'p': 262144 times 2 bytes make 524289; a value holds at most 524288"},
        BadCase{"[[node]]\nname = \"n\xff\"\n", "bad.toml:2: not UTF-8 text (byte 0xff)"},
        BadCase{"\"a\\nb\\u001b\" = 1\n", "bad.toml:1: unknown key 'a\\nb\\x1b' in the machine"},
        BadCase{"# \xc0\xaf overlong\n", "bad.toml:1: not UTF-8 text (byte 0xc0)"},
        BadCase{"\n\n# \xed\xa0\x80 surrogate\n", "bad.toml:3: not UTF-8 text (byte 0xed)"},
        BadCase{"# \xf4\x90\x80\x80 past U+10FFFF\n", "bad.toml:1: not UTF-8 text (byte 0xf4)"},
        BadCase{"# cut \xe2\x82", "bad.toml:1: not UTF-8 text (byte 0xe2)"},
        BadCase{"[[node]]\nboard = 1\ntype = \"cpu\"\nprom = { file = \"/dev/zero\" }\n",
                "bad.toml:4: cannot read PROM file '/dev/zero': not a regular file"},
        BadCase{"[[node]]\nboard = 1\ntype = \"cpu\"\nprom = { file = \"/\" }\n",
                "bad.toml:4: cannot read PROM file '/': not a regular file"},
        BadCase{"[[node]]\nboard = 1\ntype = \"cpu\"\nprom = { file = \"/nonexistent.bin\" }\n",
                "bad.toml:4: cannot read PROM file '/nonexistent.bin': No such file or directory"},
        BadCase{"[[node]]\nboard = 16\ntype = \"cpu\"\n",
                "bad.toml:2: board number 16 does not fit the board status register's board field (0 to 15)"},
        BadCase{"[[node]]\nboard = -1\nportid = 40\ntype = \"cpu\"\n",
                "bad.toml:3: board number 40 does not fit the board status register's board field (0 to 15)"}),
    [](const testing::TestParamInfo<BadCase>& info) { return "case" + std::to_string(info.index); });

// The platform's 16 board slots: sixteen boards load, a seventeenth is
// refused on its own line.
TEST(BadDescription, SeventeenthBoardIsRefused) {
    std::string text;
    for (int b = 0; b < 16; ++b)
        text += "[[node]]\nboard = " + std::to_string(b) + "\ntype = \"cpu\"\n";
    EXPECT_EQ(sim::parse_description(text, "ok.toml")->proms.size(), 16u);
    // Reuses number 3 because 16 would be refused for not fitting the status register, and that
    // would hide the limit on the count.
    text += "[[node]]\nboard = 3\ntype = \"cpu\"\n";
    try {
        sim::parse_description(text, "bad.toml");
        FAIL() << "accepted";
    } catch (const sim::DescriptionError& e) {
        EXPECT_STREQ(e.what(), "bad.toml:50: board 17 of the description: the platform has 16 board slots, so a "
                               "machine has at most 16 boards");
    }
}

TEST(BadDescription, SyntaxErrorNamesFileAndLine) {
    // The parser's own message may quote the text up to a line break.
    for (const char* text : {"platform = \"x\"\n\nuid = = 3\n", "platform = \"x\"\n\nuid = fals\n"}) {
        try {
            sim::parse_description(text, "bad.toml");
            ADD_FAILURE() << "accepted";
        } catch (const sim::DescriptionError& e) {
            // Searching backwards from position 0 can match at the start alone, so this is a test
            // for a prefix; the rest of the message is the parser's own wording.
            EXPECT_EQ(std::string(e.what()).rfind("bad.toml:3: ", 0), 0u) << e.what();
            // Keeps a refusal to one line even if the parser quotes the text.
            EXPECT_EQ(std::strchr(e.what(), '\n'), nullptr) << e.what();
        }
    }
}

TEST(BadDescriptionDeathTest, EnvironmentMachineRefusedWithStatus2) {
    std::string path = testing::TempDir() + "kelvane_bad_machine.toml";
    std::ofstream(path) << "[[node]]\nboard = 3\n";
    setenv(sim::MACHINE_ENV, path.c_str(), 1);
    sim::halt();
    // Under the name of the program the operator started.
    EXPECT_EXIT(sim::machine_from_environment("/usr/sbin/kelvane-prom"), testing::ExitedWithCode(2),
                "^kelvane-prom: " + path + ":1: a board needs a type, such as type = \"cpu\"\n$");
    EXPECT_EXIT(sim::machine_from_environment(nullptr), testing::ExitedWithCode(2), "^kelvane-sim: ");
    unsetenv(sim::MACHINE_ENV);
}

// Text outside ASCII is refused before the parser sees it (toml++ 3.3.0
// misjudges some such characters); strings carry them as \u escapes.
TEST(BadDescription, TextOutsideAsciiIsRefusedAndEscapesCarryIt) {
    // The characters stand in a comment, in a string and after a table header, so the refusal
    // cannot depend on where they appear. The first text holds two of them, and the message names
    // the first, U+00FC.
    for (const char* text :
         {"# gr\xc3\xbc\xc3\x9f\n", "platform = \"\xc3\xa9\"\n", "[[node]]\xc3\xa9\nname = \"n\"\n"}) {
        try {
            sim::parse_description(text, "bad.toml");
            ADD_FAILURE() << text << " accepted";
        } catch (const sim::DescriptionError& e) {
            std::string what = e.what();
            EXPECT_TRUE(what == "bad.toml:1: U+00FC is not ASCII; write it as \\u00FC in a string" ||
                        what == "bad.toml:1: U+00E9 is not ASCII; write it as \\u00E9 in a string")
                << what;
        }
    }
    // The doubled backslashes leave the escapes for the TOML parser to resolve. The result is
    // UTF-8: three bytes for U+20AC and four for U+1F600.
    auto m = sim::parse_description("platform = \"VORQ,Ostrel-Server \\u20AC \\U0001F600\"\n", "good.toml");
    EXPECT_EQ(m->platform, "VORQ,Ostrel-Server \xe2\x82\xac \xf0\x9f\x98\x80");
}

// PROM files and description files are sized up before a byte is read: a
// device, a FIFO or a file of the wrong size is refused, never read whole.
TEST(BadDescription, FilesAreCheckedBeforeTheyAreRead) {
    // The process id keeps test programs running at the same time out of each other's folder.
    std::string dir = testing::TempDir() + "kelvane_desc_files_" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    std::ofstream(dir + "/short.bin") << "short";
    // 0x80001 is 524289, one byte more than a PROM holds, so a reader that stopped at the full
    // size would overlook it.
    std::ofstream(dir + "/long.bin") << std::string(0x80001, '\xff');
    // Nobody writes to this FIFO, so opening it to read in the usual way would block and the test
    // would hang instead of failing.
    ASSERT_EQ(mkfifo((dir + "/fifo.bin").c_str(), 0600), 0);
    struct FileCase {
        const char* file;
        std::string message;
    };
    for (const FileCase& c :
         {FileCase{"short.bin", "holds 5 bytes, not 524288"}, FileCase{"long.bin", "holds 524289 bytes, not 524288"},
          FileCase{"fifo.bin", "not a regular file"}}) {
        std::ofstream(dir + "/m.toml") << "# a machine\n[[node]]\nboard = 1\ntype = \"cpu\"\nprom = { file = \""
                                       << c.file << "\" }\n";
        try {
            sim::load_machine(dir + "/m.toml");
            ADD_FAILURE() << c.file << " accepted";
        } catch (const sim::DescriptionError& e) {
            EXPECT_EQ(e.what(), dir + "/m.toml:5: cannot read PROM file '" + dir + "/" + c.file + "': " + c.message);
        }
    }
    // Here the path is the description itself, so the refusal carries no line number.
    for (const std::string& named : {std::string("/dev/zero"), dir + "/fifo.bin"}) {
        try {
            sim::load_machine(named);
            ADD_FAILURE() << named << " accepted";
        } catch (const sim::DescriptionError& e) {
            EXPECT_EQ(e.what(), named + ": not a regular file");
        }
    }
    std::filesystem::remove_all(dir);
}

// Every test gets an empty folder of its own. The name is the same within one process, so SetUp
// clears what an earlier test left.
class MachineFolder : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "kelvane_folder_" + std::to_string(getpid());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
    }
    void TearDown() override {
        // The machine goes first, so that its PROM files are no longer in use when the folder is
        // removed.
        sim::halt();
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

TEST_F(MachineFolder, WithoutDescriptionItIsRefusedAndLeftAlone) {
    // Both ways of opening must refuse, and neither may leave a file behind, even though
    // read_write could create PROM files.
    for (sim::FolderAccess access : {sim::FolderAccess::read_write, sim::FolderAccess::read_only}) {
        try {
            sim::load_machine(dir_, access);
            FAIL() << "accepted";
        } catch (const sim::DescriptionError& e) {
            EXPECT_EQ(std::string(e.what()),
                      dir_ + ": not a machine folder (no machine.toml); make one with kelvane-sim create");
        }
        EXPECT_TRUE(std::filesystem::is_empty(dir_));
    }
}

// Board 3 has a PROM file and board 4 has none, so one load covers both sources of contents.
TEST_F(MachineFolder, ReadOnlyMakesAndWritesNothing) {
    std::ofstream(dir_ + "/machine.toml")
        << "[[node]]\nboard = 3\ntype = \"cpu\"\n[[node]]\nboard = 4\ntype = \"cpu\"\n";
    // Must be exactly 0x80000 bytes, since any other size is refused.
    std::ofstream(dir_ + "/board-3.prom", std::ios::binary) << std::string(0x80000, '\x5a');
    {
        auto m = sim::load_machine(dir_, sim::FolderAccess::read_only);
        ASSERT_EQ(m->proms.size(), 2u);
        EXPECT_EQ(m->proms[0].storage[0], 0x5a);                          // the file's bytes
        EXPECT_EQ(std::memcmp(m->proms[1].storage.data(), "TGRX", 4), 0); // no file: the described contents
        // Writing to the storage is allowed in read-only mode but stays in memory. The scope ends
        // the machine before the file is looked at, so a write-back on release would show as well.
        m->proms[0].storage[0] = 0x00;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/board-4.prom"));
    std::ifstream in(dir_ + "/board-3.prom", std::ios::binary);
    EXPECT_EQ(in.get(), 0x5a);
}

// No call saves anything: a change to the storage has to reach the file by the time the machine is
// gone.
TEST_F(MachineFolder, WhatTheChipStoredIsThereInTheNextRun) {
    std::ofstream(dir_ + "/machine.toml") << "[[node]]\nboard = 3\ntype = \"cpu\"\n";
    {
        auto m = sim::load_machine(dir_);
        ASSERT_EQ(m->proms[0].file, dir_ + "/board-3.prom");
        EXPECT_EQ(std::memcmp(m->proms[0].storage.data(), "TGRX", 4), 0);
        m->proms[0].storage[0] = 0x00; // as an interrupted programming pass leaves it
        // The last byte as well as the first, so that keeping just the start of the file would not
        // pass.
        m->proms[0].storage[0x7FFFF] = 0x12;
    }
    // The first byte is now 0x00 instead of 'T', so finding it shows that the file was used and
    // the described image was not put back over it.
    auto again = sim::load_machine(dir_);
    EXPECT_EQ(again->proms[0].storage[0], 0x00);
    EXPECT_EQ(again->proms[0].storage[0x7FFFF], 0x12);
}

TEST_F(MachineFolder, PromFileOfTheWrongSizeIsRefused) {
    std::ofstream(dir_ + "/machine.toml") << "[[node]]\nboard = 3\ntype = \"cpu\"\n";
    // A file of the wrong size is refused, not padded or replaced. The message names the PROM
    // file, as no line of the description refers to it.
    std::ofstream(dir_ + "/board-3.prom") << "short";
    try {
        sim::load_machine(dir_);
        FAIL() << "accepted";
    } catch (const sim::DescriptionError& e) {
        EXPECT_EQ(std::string(e.what()), dir_ + "/board-3.prom: holds 5 bytes; a PROM file holds 524288");
    }
}

// A folder's PROM file wins over the description: the firmware's version
// property is the file's header, and a board without a file gets one with
// the description's image.
TEST_F(MachineFolder, ExistingPromFileGivesTheVersion) {
    std::filesystem::path dir = dir_;
    std::ofstream(dir / "machine.toml") << "[[node]]\nboard = 0\ntype = \"cpu\"\n[[node]]\nboard = 1\ntype = \"cpu\"\n";
    // Older than the carried 3.2.11, so the version property tells which source was used.
    std::vector<std::uint8_t> old = sim::generate_image(1, sim::ImageVersion{3, 2, 8});
    std::ofstream(dir / "board-0.prom", std::ios::binary)
        .write(reinterpret_cast<const char*>(old.data()), static_cast<std::streamsize>(old.size()));
    std::unique_ptr<sim::Machine> m = sim::load_machine_folder(dir.string());
    ASSERT_EQ(m->proms.size(), 2u);
    // The description gives no version, so 3.2.8 can have come from nowhere but the file's header.
    EXPECT_EQ(str_prop(*m->proms[0].node, "version"), std::string("3.2.8") + '\0');
    EXPECT_TRUE(std::equal(old.begin(), old.end(), m->proms[0].storage.begin()));
    EXPECT_EQ(str_prop(*m->proms[1].node, "version"), std::string("3.2.11") + '\0');
    // Generating the image twice must give the same bytes, or this comparison could not hold.
    std::vector<std::uint8_t> made = sim::generate_image(1);
    EXPECT_TRUE(std::equal(made.begin(), made.end(), m->proms[1].storage.begin()));
    // Loading the folder is enough to create the missing file; no chip has to be written.
    EXPECT_TRUE(std::filesystem::exists(dir / "board-1.prom"));
}

} // namespace
