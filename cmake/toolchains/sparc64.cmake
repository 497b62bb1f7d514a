# Big-endian SPARC, 64-bit (the server's 64-bit kernel and userland), run
# under qemu-user. Tests, and custom commands that name a built executable,
# run through CMAKE_CROSSCOMPILING_EMULATOR.
include(${CMAKE_CURRENT_LIST_DIR}/sparc-common.cmake)

set(CMAKE_C_FLAGS_INIT   "-m64")
set(CMAKE_CXX_FLAGS_INIT "-m64")
set(CMAKE_ASM_FLAGS_INIT "-m64")

find_program(KELVANE_QEMU_SPARC64 qemu-sparc64 REQUIRED)
# -L: the guest's loader (/lib64/ld-linux.so.2) and libraries live under the
# cross prefix; qemu looks every guest path up there first.
set(CMAKE_CROSSCOMPILING_EMULATOR "${KELVANE_QEMU_SPARC64};-L;/usr/sparc64-linux-gnu")
