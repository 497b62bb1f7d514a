# How a test starts a program it built as a child process.
#
# In a cross build the test itself runs under CMAKE_CROSSCOMPILING_EMULATOR
# (ctest adds it to every test command that names a built executable), but a
# child it starts with fork/exec would be handed to the build host's kernel,
# which cannot run a SPARC binary. So a test starts its children with the
# tests' child-process helper (tests/support/child_process.h: link
# kelvane_test_child), which puts the emulator in front of the program.
#
# KELVANE_TEST_EMULATOR is the emulator's words as one string, separated by
# blanks, empty in a native build; the helper reads it, and the environment
# variable of that name overrides it (a native build's tests run under
# qemu-x86_64, tests/e2e). sizeof(KELVANE_TEST_EMULATOR) == 1 tells a test
# that it runs natively.
#
# A test run by add_test(NAME ... COMMAND <executable target> ...) needs none
# of this: ctest runs it under the emulator itself. The same holds for
# add_custom_command(COMMAND <executable target> ...) at build time, which is
# how build-time generators (tools/mkimage) run in a cross build; write the
# target's name there, never $<TARGET_FILE:...> or a path, which CMake would
# run directly.
string(REPLACE ";" " " KELVANE_TEST_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
add_library(kelvane_test_emulator INTERFACE)
target_compile_definitions(kelvane_test_emulator INTERFACE "KELVANE_TEST_EMULATOR=\"${KELVANE_TEST_EMULATOR}\"")
