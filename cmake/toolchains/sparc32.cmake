# Big-endian SPARC, 32-bit (the userland of the server's 32-bit kernel),
# built with the sparc64 cross compiler and -m32 (g++-12-multilib-sparc64-
# linux-gnu), run under qemu-sparc32plus.
include(${CMAKE_CURRENT_LIST_DIR}/sparc-common.cmake)

set(CMAKE_C_FLAGS_INIT   "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_ASM_FLAGS_INIT "-m32")

find_program(KELVANE_QEMU_SPARC32PLUS qemu-sparc32plus REQUIRED)

# The 32-bit binaries ask for /lib/ld-linux.so.2 and their loader then
# searches /lib32, /usr/lib32, /lib, /usr/lib and /etc/ld.so.cache. qemu
# looks each path up under its -L root first and falls back to the build
# host's own file, so /usr/sparc64-linux-gnu will not do: it has no lib/
# with the 32-bit loader, and the host's /lib/ld-linux.so.2 (the i386 loader)
# would be picked up. The root below links every one of those folders to the
# 32-bit SPARC libraries and has an empty ld.so.cache so that the host's
# x86 cache is never read.
set(KELVANE_SPARC32_ROOT "${CMAKE_BINARY_DIR}/sparc32-root")
if(NOT EXISTS "${KELVANE_SPARC32_ROOT}/etc/ld.so.cache")
  file(MAKE_DIRECTORY "${KELVANE_SPARC32_ROOT}/usr" "${KELVANE_SPARC32_ROOT}/etc")
  foreach(dir lib lib32 usr/lib usr/lib32)
    file(CREATE_LINK /usr/sparc64-linux-gnu/lib32 "${KELVANE_SPARC32_ROOT}/${dir}" SYMBOLIC)
  endforeach()
  file(TOUCH "${KELVANE_SPARC32_ROOT}/etc/ld.so.cache")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${KELVANE_QEMU_SPARC32PLUS};-L;${KELVANE_SPARC32_ROOT}")
