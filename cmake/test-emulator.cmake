# How a test starts a program it built as a child process.
#
# In a cross build the test itself runs under CMAKE_CROSSCOMPILING_EMULATOR
# (ctest adds it to every test command that names a built executable), but a
# child it starts with fork/exec or posix_spawn would be handed to the build
# host's kernel, which cannot run a SPARC binary. So a test that starts a
# child links kelvane_test_emulator and puts the emulator in front of the
# program:
#
#   const char* argv[] = { KELVANE_TEST_EMULATOR_ARGV program_path, "-w", nullptr };
#   execv(argv[0], const_cast<char* const*>(argv));
#
# KELVANE_TEST_EMULATOR_ARGV expands to the emulator's words, each a string
# literal followed by a comma ("/usr/bin/qemu-sparc64", "-L", "...",), and
# to nothing in a native build, so argv[0] is then the program itself.
# KELVANE_TEST_EMULATOR (one string, words separated by blanks, empty in a
# native build) is the same for tests that build a shell command line; the
# environment variable of that name is set for scripts run by add_test, when
# the test adds set_tests_properties(... ENVIRONMENT
# "KELVANE_TEST_EMULATOR=${KELVANE_TEST_EMULATOR}").
#
# A test run by add_test(NAME ... COMMAND <executable target> ...) needs none
# of this: ctest runs it under the emulator itself. The same holds for
# add_custom_command(COMMAND <executable target> ...) at build time, which is
# how build-time generators (tools/mkimage) run in a cross build; write the
# target's name there, never $<TARGET_FILE:...> or a path, which CMake would
# run directly.
set(_argv "")
foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
  string(APPEND _argv "\"${word}\",")
endforeach()
string(REPLACE ";" " " KELVANE_TEST_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
add_library(kelvane_test_emulator INTERFACE)
target_compile_definitions(kelvane_test_emulator INTERFACE
  "KELVANE_TEST_EMULATOR_ARGV=${_argv}"
  "KELVANE_TEST_EMULATOR=\"${KELVANE_TEST_EMULATOR}\"")
unset(_argv)
