# Shared part of the two SPARC toolchains: Debian's sparc64 cross compiler,
# its sysroot-less layout (/usr/sparc64-linux-gnu) and qemu-user to run what
# it builds. Included by sparc64.cmake and sparc32.cmake.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR sparc64)

# sparc64-linux-gnu-gcc makes 64-bit code unless told -m32.

set(_kelvane_cross_prefix sparc64-linux-gnu)
set(CMAKE_C_COMPILER   ${_kelvane_cross_prefix}-gcc-12)
set(CMAKE_CXX_COMPILER ${_kelvane_cross_prefix}-g++-12)
set(CMAKE_ASM_COMPILER ${_kelvane_cross_prefix}-gcc-12)

# The cross compiler finds its own headers and libraries; CMake must not go
# looking for target libraries or packages among the build host's. Programs
# (code generators, nm) still come from the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${_kelvane_cross_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Installed GoogleTest is x86-64 only: build it from /usr/src/googletest.
set(KELVANE_GTEST_FROM_SOURCE ON CACHE BOOL "Build GoogleTest from /usr/src/googletest" FORCE)

# Everything at fixed addresses, as the shipped program object is (it is
# made -fno-pic, so whatever links it is linked -no-pie already): under qemu
# each instruction costs many, and position-independent code on SPARC
# reaches every global through the GOT after a call to a pc thunk, in every
# function that touches one (the flash accessors, the virtual clock, the
# chip model's tables).
set(CMAKE_C_FLAGS_INIT "-fno-pie")
set(CMAKE_CXX_FLAGS_INIT "-fno-pie")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-no-pie")
