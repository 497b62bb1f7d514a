# Big-endian SPARC, 64-bit (the server's 64-bit kernel and userland), run
# under qemu-user. Tests, and custom commands that name a built executable,
# run through CMAKE_CROSSCOMPILING_EMULATOR.
include(${CMAKE_CURRENT_LIST_DIR}/sparc-common.cmake)

find_program(KELVANE_QEMU_SPARC64 qemu-sparc64 REQUIRED)
# The guest's root (cmake/sparc-root.cmake makes it at configure time):
# lib and lib64 link to the cross libraries in /usr/sparc64-linux-gnu/lib and
# lib64 (the loader is /lib64/ld-linux.so.2), plus a big-endian C.UTF-8 locale.
set(KELVANE_SPARC_ROOT "${CMAKE_BINARY_DIR}/sparc-root")
set(KELVANE_SPARC_ROOT_LINKS
  lib=/usr/sparc64-linux-gnu/lib lib64=/usr/sparc64-linux-gnu/lib64
  usr/lib64=/usr/sparc64-linux-gnu/lib64)
set(CMAKE_CROSSCOMPILING_EMULATOR "${KELVANE_QEMU_SPARC64};-L;${KELVANE_SPARC_ROOT}")
