# Big-endian SPARC, 32-bit (the userland of the server's 32-bit kernel),
# built with the sparc64 cross compiler and -m32 (g++-12-multilib-sparc64-
# linux-gnu), run under qemu-sparc32plus.
include(${CMAKE_CURRENT_LIST_DIR}/sparc-common.cmake)

string(APPEND CMAKE_C_FLAGS_INIT   " -m32")
string(APPEND CMAKE_CXX_FLAGS_INIT " -m32")
string(APPEND CMAKE_ASM_FLAGS_INIT " -m32")

find_program(KELVANE_QEMU_SPARC32PLUS qemu-sparc32plus REQUIRED)
# The 32-bit binaries ask for /lib/ld-linux.so.2 and their loader then
# searches /lib32, /usr/lib32, /lib, /usr/lib. qemu looks each path up under
# its -L root first and falls back to the build host's own file, so
# /usr/sparc64-linux-gnu will not do: it has no lib/ with the 32-bit loader,
# and the host's /lib/ld-linux.so.2 (the i386 loader) would be picked up. So
# the guest's root (cmake/sparc-root.cmake makes it at configure time) links
# each of lib, lib32 and usr/lib32 to the 32-bit SPARC libraries, plus a
# big-endian C.UTF-8 locale.
set(KELVANE_SPARC_ROOT "${CMAKE_BINARY_DIR}/sparc-root")
set(KELVANE_SPARC_ROOT_LINKS
  lib=/usr/sparc64-linux-gnu/lib32 lib32=/usr/sparc64-linux-gnu/lib32
  usr/lib32=/usr/sparc64-linux-gnu/lib32)
set(CMAKE_CROSSCOMPILING_EMULATOR "${KELVANE_QEMU_SPARC32PLUS};-L;${KELVANE_SPARC_ROOT}")
