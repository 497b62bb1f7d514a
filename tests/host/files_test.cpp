// The process's files (host/files.c) on this configuration's own C library:
// kvh_read_file reads regular files only, and of them no more than it needs
// to tell a file of the right length; everything else is refused at once.
#include "platform/host.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ReadFile : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kelvane-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // A regular file of n bytes 0, 1, 2, ... (mod 251) in the test's folder.
    std::string file(const std::string& name, std::size_t n) const {
        std::string bytes;
        for (std::size_t i = 0; i < n; ++i)
            bytes += static_cast<char>(i % 251);
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return (dir_ / name).string();
    }

    fs::path dir_;
};

TEST_F(ReadFile, GivesTheLengthOfARegularFileAndItsFirstBytes) {
    struct Case {
        std::size_t length, size;
    };
    for (const Case& c : {Case{0, 16}, Case{10, 16}, Case{16, 16}, Case{17, 16}, Case{100000, 16}}) {
        SCOPED_TRACE(c.length);
        std::string path = file("f" + std::to_string(c.length), c.length);
        std::vector<unsigned char> buf(c.size + 8, 0xEE);
        EXPECT_EQ(kvh_read_file(path.c_str(), buf.data(), c.size), static_cast<long>(c.length));
        for (std::size_t i = 0; i < c.size + 8; ++i)
            ASSERT_EQ(buf[i], i < c.length && i < c.size ? i % 251 : 0xEE) << "byte " << i;
    }
    // Through a symbolic link, the file it names.
    fs::create_symlink(file("target", 5), dir_ / "link");
    unsigned char buf[8];
    EXPECT_EQ(kvh_read_file((dir_ / "link").c_str(), buf, sizeof buf), 5);
}

TEST_F(ReadFile, RefusesWhatIsNoRegularFileWithoutWaiting) {
    // A FIFO nobody writes: opening it to read would wait for a writer.
    std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        long kind;
    };
    for (const Case& c : {Case{dir_.string(), KVH_FILE_FOLDER}, Case{fifo, KVH_FILE_FIFO},
                          Case{"/dev/zero", KVH_FILE_DEVICE}, Case{"/dev/null", KVH_FILE_DEVICE}}) {
        SCOPED_TRACE(c.path);
        unsigned char buf[16] = {};
        EXPECT_EQ(kvh_read_file(c.path.c_str(), buf, sizeof buf), c.kind);
        EXPECT_EQ(buf[0], 0) << "read from it";
    }
    unsigned char buf[4];
    errno = 0;
    EXPECT_EQ(kvh_read_file((dir_ / "none").c_str(), buf, sizeof buf), -1);
    EXPECT_EQ(kvh_errno_code(kvh_errno()), KVH_ENOENT);
}

} // namespace
