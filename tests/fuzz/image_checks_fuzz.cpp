// The carried-image checksum test on arbitrary headers and data: it reads
// nothing outside the image, whatever the lengths and type codes say, and
// either returns or ends the process with status 1 after its messages.
#include "tests/fuzz/fuzz_target.h"

#include "program/checksum.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace {

std::jmp_buf back_to_target;
bool in_target = false;
int exit_status = -1;

} // namespace

// VerifyChecksum ends the process on a bad image; the fuzz targets are
// linked with --wrap=exit, so that exit returns here instead and the next
// input can run.
extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status) {
    if (!in_target)
        __real_exit(status);
    exit_status = status;
    std::longjmp(back_to_target, 1);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr; // the messages are not checked here
    (void)quiet;
    std::vector<unsigned char> image = image_from_input(data, size);
    exit_status = -1;
    in_target = true;
    if (setjmp(back_to_target) == 0)
        VerifyChecksum(image.data());
    in_target = false;
    if (exit_status != -1 && exit_status != 1) {
        std::fprintf(stderr, "VerifyChecksum ended the process with status %d\n", exit_status);
        std::abort();
    }
    return 0;
}
