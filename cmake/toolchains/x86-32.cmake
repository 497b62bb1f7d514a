# x86, 32-bit: the whole project with -m32 (g++-12-multilib). Not a cross
# build (so no CMAKE_SYSTEM_NAME here, which would make CMake treat it as
# one): the x86-64 kernel runs these binaries directly, without an emulator.
set(CMAKE_C_COMPILER   gcc-12)
set(CMAKE_CXX_COMPILER g++-12)
set(CMAKE_ASM_COMPILER gcc-12)

# g++-12-multilib brings no /usr/include/asm (that link comes with
# gcc-multilib, which conflicts with the SPARC cross compiler), so give the
# compiler one of its own: the x86-64 asm headers serve i386 too. -idirafter
# keeps it behind every real include folder.
set(KELVANE_M32_INCLUDE "${CMAKE_BINARY_DIR}/m32-include")
if(NOT EXISTS "${KELVANE_M32_INCLUDE}/asm")
  file(MAKE_DIRECTORY "${KELVANE_M32_INCLUDE}")
  file(CREATE_LINK /usr/include/x86_64-linux-gnu/asm "${KELVANE_M32_INCLUDE}/asm" SYMBOLIC)
endif()
set(CMAKE_C_FLAGS_INIT   "-m32 -idirafter ${KELVANE_M32_INCLUDE}")
set(CMAKE_CXX_FLAGS_INIT "-m32 -idirafter ${KELVANE_M32_INCLUDE}")
set(CMAKE_ASM_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

# The installed GoogleTest is x86-64 only.
set(KELVANE_GTEST_FROM_SOURCE ON CACHE BOOL "Build GoogleTest from /usr/src/googletest" FORCE)
