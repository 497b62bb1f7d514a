// The machine-description loader on arbitrary text: it either builds a
// machine or refuses with one line "fuzz.toml:LINE: reason"; nothing else
// may escape it, and no input may make it read or allocate without bound.
#include "tests/fuzz/fuzz_target.h"

#include "sim/description/description.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        // PROM files named relative to a folder that does not exist: a
        // description may still name an absolute path, which is sized up
        // before it is read.
        sim::parse_description(text, "fuzz.toml", "/nonexistent");
    } catch (const sim::DescriptionError& e) {
        const char* what = e.what();
        unsigned line = 0;
        int used = 0;
        if (std::sscanf(what, "fuzz.toml:%u: %n", &line, &used) != 1 || used == 0 || line == 0 ||
            std::strchr(what, '\n') != nullptr) {
            std::fprintf(stderr, "a refusal not of the form FILE:LINE: reason: \"%s\"\n", what);
            std::abort();
        }
    }
    return 0;
}
