// The revision listing on arbitrary PROM contents: whatever the headers
// hold, one line is printed, ended by its line break, and nothing is read
// outside the PROM.
#include "tests/fuzz/fuzz_target.h"

#include "program/images.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> image = image_from_input(data, size);
    static char line[4096];
    for (int indent : {0, 1}) {
        std::memset(line, 0, sizeof line);
        std::FILE* out = fmemopen(line, sizeof line - 1, "w");
        if (!out)
            std::abort();
        std::FILE* saved = stdout;
        stdout = out;
        print_version(image.data(), indent);
        stdout = saved;
        std::fclose(out);
        std::size_t n = std::strlen(line);
        if (n == 0 || line[n - 1] != '\n') {
            std::fprintf(stderr, "the listing line does not end in a line break: \"%s\"\n", line);
            std::abort();
        }
    }
    return 0;
}
