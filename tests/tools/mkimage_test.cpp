#include "tools/mkimage/mkimage.h"

#include "image/builder.h"
#include "image/format.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

// No data bytes are given, so the seed decides what the sections hold. The parse results are
// checked with EXPECT because ASSERT returns without a value and cannot stand in a function that
// returns one.
ImagePlan plan_for(const char* type) {
    ImagePlan plan;
    plan.type = board_type_by_name(type);
    plan.seed = 7;
    plan.first.name = "KBOOT";
    plan.first.length = 0x1001; // odd: the last byte is summed as a low-order value
    // 3.2.9 is the lowest version condition 4 accepts for CPU firmware, so setting the last number
    // to 8 is enough to break it.
    EXPECT_TRUE(parse_section_version("3.2.9", plan.first.version));
    EXPECT_TRUE(parse_section_date("2001/06/14 09:30", plan.first.date));
    plan.second.name = "POST";
    plan.second.length = 0x800;
    return plan;
}

TEST(BuildImage, HeadersDataAndErasedRest) {
    for (const BoardType& bt : board_types) {
        std::vector<unsigned char> img = build_image(plan_for(bt.name));
        // A wrong size ends the test here, since the comparisons below read at fixed offsets.
        ASSERT_EQ(img.size(), PROM_IMAGE_SIZE);
        EXPECT_TRUE(mkimage::check_image(img, bt).empty()) << bt.name;
        // Big-endian fields, byte by byte.
        const unsigned char first[12] = {'T', 'G', 'R', 'X', 0, 0, 0x10, 0x01, static_cast<unsigned char>(bt.code), 0};
        // Ten bytes are compared: the magic, the length in four bytes, the type code at offset 8
        // and the zero after it.
        EXPECT_EQ(std::memcmp(img.data(), first, 10), 0) << bt.name;
        const unsigned char second[10] = {'T', 'G', 'R', 'X', 0, 0, 0x08, 0x00, 0, 0};
        EXPECT_EQ(std::memcmp(img.data() + bt.second_offset, second, 10), 0) << bt.name;
        EXPECT_EQ(img[PSH_YEAR], 0x07);
        EXPECT_EQ(img[PSH_YEAR + 1], 0xD1);
        // The sum covers the data alone, from byte 32 on, so a changed header field does not upset
        // it. The cast keeps the 16 bits the field can hold.
        EXPECT_EQ(get_be16(img.data() + PSH_CKSUM), static_cast<std::uint16_t>(checksum(img.data() + 32, 0x1001)));
        // 0xFF behind each section's data, up to the next header and the end.
        for (std::uint32_t i = 32 + 0x1001; i < bt.second_offset; ++i)
            ASSERT_EQ(img[i], 0xFF) << bt.name << " offset " << i;
        for (std::uint32_t i = bt.second_offset + 32 + 0x800; i < PROM_IMAGE_SIZE; ++i)
            ASSERT_EQ(img[i], 0xFF) << bt.name << " offset " << i;
    }
}

TEST(BuildImage, SeededDataIsDeterministicAndDataFilesAreTaken) {
    ImagePlan plan = plan_for("dual-pci");
    EXPECT_EQ(build_image(plan), build_image(plan));
    ImagePlan other = plan;
    other.seed = 8;
    EXPECT_NE(build_image(plan), build_image(other));
    // The sequence itself (splitmix64 from the seed, each word's bytes high
    // first, one word for the odd last byte), which every carried image
    // of a seed is made of: its first word, the top byte of the word the
    // first section ends in, and the word the second section starts with.
    std::vector<unsigned char> seeded = build_image(plan);
    const unsigned char first_word[8] = {0x63, 0xCB, 0xE1, 0xE4, 0x59, 0x32, 0x0D, 0xD7};
    EXPECT_EQ(std::memcmp(seeded.data() + 32, first_word, 8), 0);
    EXPECT_EQ(seeded[32 + 0x1000], 0x40);
    const unsigned char second_word[8] = {0x5D, 0xC2, 0xAF, 0x91, 0x73, 0x1F, 0x17, 0x93};
    EXPECT_EQ(std::memcmp(seeded.data() + 0x70000 + 32, second_word, 8), 0);

    plan.second.data = std::vector<unsigned char>{'a', 'b', 'c'};
    std::vector<unsigned char> img = build_image(plan);
    EXPECT_EQ(get_be32(img.data() + 0x70000 + PSH_LENGTH), 3u);
    EXPECT_EQ(get_be16(img.data() + 0x70000 + PSH_CKSUM), 0x9E3A);
    EXPECT_EQ(std::memcmp(img.data() + 0x70000 + 32, "abc", 3), 0);
}

TEST(BuildImage, RefusesWhatCannotBeAnImage) {
    ImagePlan plan = plan_for("cpu");
    plan.first.length = 0x40000 - 32; // right up to the second header: fits
    EXPECT_NO_THROW(build_image(plan));
    // With its 32-byte header the section would now end at 0x40001, one byte into the second
    // header.
    plan.first.length = 0x40000 - 31;
    EXPECT_THROW(build_image(plan), std::invalid_argument);
    plan = plan_for("cpu");
    // The second section starts at 0x40000, so header and data would end at 0x80001, one byte past
    // the image.
    plan.second.length = 0x40000 - 31;
    EXPECT_THROW(build_image(plan), std::invalid_argument);
    plan = plan_for("cpu");
    plan.first.name = "SIXSIX";
    EXPECT_THROW(build_image(plan), std::invalid_argument);

    SectionVersion v;
    // In turn: a part missing, a number too large for one byte, trailing text, and no digits.
    for (const char* bad : {"3.2", "3.2.256", "3.2.9x", "a.b.c"})
        EXPECT_FALSE(parse_section_version(bad, v)) << bad;
    SectionDate d;
    for (const char* bad : {"2001/13/01 00:00", "2001/06/14 24:00", "2001/06/14", "2001/06-14 09:30",
                            "2001/06/14 09:30 ", "2001/06/14  09:30", "65536/01/01 00:00", "2001/06/14 9:3x"})
        EXPECT_FALSE(parse_section_date(bad, d)) << bad;
    // The listing's form and the description's older hyphenated one.
    for (const char* good : {"2001/06/14 09:30", "2001-06-14 09:30", "2001/6/4 9:05"}) {
        // Cleared each time, so that a year and month left by the string before cannot pass for
        // parsed ones.
        d = SectionDate{};
        EXPECT_TRUE(parse_section_date(good, d)) << good;
        EXPECT_EQ(d.year, 2001);
        EXPECT_EQ(d.month, 6);
    }
}

// The condition numbers of every line check_image reports ("size" as 0).
std::vector<int> conditions(const std::vector<std::string>& lines) {
    // "condition " is ten characters long, so the number is the character at index 10; this reads
    // a single digit.
    std::vector<int> n;
    for (const std::string& l : lines)
        n.push_back(l.rfind("size:", 0) == 0 ? 0 : l.at(10) - '0');
    return n;
}

// One change to a valid image and the conditions it must break, in the order they are reported.
// mutate is a plain function pointer, so its lambdas cannot capture anything.
struct BreakCase {
    const char* what;
    const char* type;
    void (*mutate)(std::vector<unsigned char>&);
    std::vector<int> broken;
};

TEST(CheckImage, NamesEachBrokenCondition) {
    // A length out of range breaks condition 3 as well as 2, as the data cannot be summed. The
    // negative length guards against wrapping: in 32 bits, 0x70000 + 32 + 0xFFFFFFF0 gives
    // 0x70010, which would look in range.
    const BreakCase cases[] = {
        {"intact", "cpu", [](std::vector<unsigned char>&) {}, {}},
        {"short file", "cpu", [](std::vector<unsigned char>& i) { i.resize(1000); }, {0}},
        {"long file", "cpu", [](std::vector<unsigned char>& i) { i.push_back(0xFF); }, {0}},
        {"no magic", "dual-kort", [](std::vector<unsigned char>& i) { i[3] = 'Y'; }, {1}},
        {"type of another entry", "dual-kort", [](std::vector<unsigned char>& i) { i[PSH_TYPE] = 3; }, {1}},
        {"first section past the end",
         "qpt-kort",
         [](std::vector<unsigned char>& i) { put_be32(i.data() + PSH_LENGTH, PROM_IMAGE_SIZE); },
         {2, 3}},
        {"second section length negative",
         "dual-pci",
         [](std::vector<unsigned char>& i) { put_be32(i.data() + 0x70000 + PSH_LENGTH, 0xFFFFFFF0u); },
         {2, 3}},
        {"second section data changed",
         "qpt-kort-mivo+",
         [](std::vector<unsigned char>& i) { i[0x70000 + 40] ^= 0x10; },
         {3}},
        {"first checksum field changed",
         "dual-kort-mivo+",
         [](std::vector<unsigned char>& i) { i[PSH_CKSUM + 1] ^= 1; },
         {3}},
        {"CPU firmware below 3.2.9", "cpu", [](std::vector<unsigned char>& i) { i[PSH_MICRO] = 8; }, {4}},
        {"CPU firmware at 3.1.255",
         "cpu",
         [](std::vector<unsigned char>& i) {
             // 3.1.255 is below 3.2.9 although 255 is above 9: the minor number must decide before
             // the micro number is looked at.
             i[PSH_MINOR] = 1;
             i[PSH_MICRO] = 255;
         },
         {4}},
        {"an I/O image below 3.2.9 is fine", "dual-pci", [](std::vector<unsigned char>& i) { i[PSH_MAJOR] = 1; }, {}},
    };
    for (const BreakCase& c : cases) {
        const BoardType* bt = board_type_by_name(c.type);
        // Built anew for each case, so that no change carries over to the next.
        std::vector<unsigned char> img = build_image(plan_for(c.type));
        c.mutate(img);
        std::vector<std::string> lines = mkimage::check_image(img, *bt);
        EXPECT_EQ(conditions(lines), c.broken) << c.what << (lines.empty() ? "" : ": " + lines[0]);
    }
}

// Runs the tool with args; its status and what it wrote (stdout and stderr, as written).
std::pair<int, std::string> run_tool(const std::vector<std::string>& args) {
    ProgramRun r = run_program(KELVANE_MKIMAGE_PATH, args, {.stderr_to_stdout = true});
    // A run ended by a signal gives -1, which no expected status equals.
    return {r.signal != 0 ? -1 : r.status, r.out};
}

// Runs the tool's --check on image written to a file; its status and stderr.
std::pair<int, std::string> run_check(const std::vector<unsigned char>& image, const char* type) {
    std::string path = testing::TempDir() + "mkimage_check_" + std::to_string(getpid()) + ".img";
    // The stream is a temporary, destroyed at the end of this statement, so the file is written
    // out and closed before the tool opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    std::pair<int, std::string> result = run_tool({"--check", path, type});
    std::remove(path.c_str());
    return result;
}

TEST(CheckTool, ExitStatusAndMessageNameFileAndCondition) {
    std::vector<unsigned char> img = build_image(plan_for("cpu"));
    auto [ok_status, ok_out] = run_check(img, "cpu");
    EXPECT_EQ(ok_status, 0);
    EXPECT_EQ(ok_out, "");

    img[PSH_MICRO] = 8;
    // Byte 100 lies in the second section's data, behind its 32-byte header. With the version
    // lowered too, one run must report both conditions rather than stop at the first.
    img[0x40000 + 100] ^= 1;
    auto [status, out] = run_check(img, "cpu");
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find(".img (cpu): condition 3: the second section's checksum does not verify"), std::string::npos)
        << out;
    EXPECT_NE(out.find(".img (cpu): condition 4: the CPU firmware's first section is at version 3.2.8, below 3.2.9"),
              std::string::npos)
        << out;
}

TEST(Tool, CommandLineStatusesAndVersion) {
    std::string img = testing::TempDir() + "mkimage_tool_" + std::to_string(getpid()) + ".img";
    // Status 2 stands for a command line that is refused, 1 for a file that cannot be written or
    // read.
    const std::pair<std::string, int> cases[] = {
        {"--bogus", 2},
        {"--check " + img, 2},
        {"--type cpu", 2},
        {"--type nosuch --output " + img, 2},
        {"--type cpu --output " + img + " --date1 2001/06/14", 2},
        {"--type cpu --output " + img + " --version1 3.2", 2},
        {"--type cpu --output " + img + " --name1 TOOLONG", 2},
        {"--type cpu --output /nonexistent-dir/x.img --version1 3.2.9", 1},
        {"--check /nonexistent-dir/x.img cpu", 1},
    };
    for (const auto& [args, status] : cases) {
        // words splits at blanks, so the temporary folder's path must not hold one.
        auto [got, out] = run_tool(words(args));
        EXPECT_EQ(got, status) << args << ": " << out;
        // One line, naming the tool.
        EXPECT_EQ(out.rfind("kelvane-mkimage: ", 0), 0u) << args << ": " << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << args << ": " << out;
    }

    auto [status, out] = run_tool({"--version"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, std::string("kelvane-mkimage (kelvane-flash-update) ") + KELVANE_VERSION + "\n");

    // The date as the listing prints it, and in the older hyphenated form:
    // one image.
    std::vector<unsigned char> images[2];
    int i = 0;
    for (const char* date : {"2001/06/14 09:30", "2001-06-14 09:30"}) {
        // Both rounds write to the same path, so the second also shows that an existing output
        // file is replaced.
        auto [made, msg] = run_tool({"--type", "cpu", "--output", img, "--version1", "3.2.12", "--date1", date});
        ASSERT_EQ(made, 0) << msg;
        std::ifstream in(img, std::ios::binary);
        images[i++].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(img.c_str());
    // Without this, two empty files would compare equal, and the header would be decoded from no
    // data.
    ASSERT_EQ(images[0].size(), PROM_IMAGE_SIZE);
    EXPECT_EQ(images[0], images[1]);
    PromSectionHeader h = decode_section_header(images[0].data());
    EXPECT_EQ(h.year, 2001);
    EXPECT_EQ(h.month, 6);
    EXPECT_EQ(h.day, 14);
    EXPECT_EQ(h.hour, 9);
    EXPECT_EQ(h.minute, 30);
}

} // namespace
