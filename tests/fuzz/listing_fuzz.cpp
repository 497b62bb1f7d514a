// The revision listing on arbitrary PROM contents: whatever the headers
// hold, a carried image's line and a board's line are each one line of
// printable text ended by its line break, and nothing is read outside the
// PROM.
#include "tests/fuzz/fuzz_target.h"

#include "program/images.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Runs print with standard output going to a buffer; aborts unless the
// buffer then holds one line of printable text.
template <class Print>
void expect_one_printable_line(const char* what, Print print) {
    static char line[4096];
    std::memset(line, 0, sizeof line);
    std::FILE* out = fmemopen(line, sizeof line - 1, "w");
    if (!out)
        std::abort();
    std::FILE* saved = stdout;
    stdout = out;
    print();
    stdout = saved;
    std::fclose(out);
    std::size_t n = std::strlen(line);
    bool ok = n > 0 && line[n - 1] == '\n';
    for (std::size_t i = 0; ok && i + 1 < n; ++i)
        ok = line[i] >= 0x20 && line[i] < 0x7F;
    if (!ok) {
        std::fprintf(stderr, "%s: not one line of printable text: \"%s\"\n", what, line);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> image = image_from_input(data, size);
    expect_one_printable_line("print_version", [&] { print_version(image.data(), 1); });
    expect_one_printable_line("print_board_version", [&] { print_board_version(image.data()); });
    return 0;
}
