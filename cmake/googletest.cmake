# What the tests are made of, GoogleTest built from source, the tests' own
# files and their helpers, is compiled at -O1 in the optimised builds; the
# code under test (program, simulator, driver, tools) keeps the flags of its
# configuration. -O2 bought the test code nothing but compile time: a test
# file takes a third less at -O1, half under UBSan (GoogleTest under UBSan:
# 34 s, 22 s at -O1). A debug build keeps its -O0.
set(KELVANE_TEST_CODE_OPTIONS $<$<CONFIG:Release,RelWithDebInfo>:-O1>)

# GoogleTest: the installed package for native builds; for cross and -m32
# builds the installed libraries do not fit, so it is built from the source
# Debian ships in /usr/src/googletest.
if(CMAKE_CROSSCOMPILING OR KELVANE_GTEST_FROM_SOURCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest 1.12 makes the GTest:: aliases itself; older sources do not.
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
    target_compile_options(${lib} PRIVATE ${KELVANE_TEST_CODE_OPTIONS})
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# Listing a test program's tests runs it: under qemu in a SPARC build, with
# sanitizers in others. On a busy two-core machine that can take longer than
# GoogleTest's default of 5 seconds, which fails the build, so discovery gets
# a minute unless the call names its own limit.
function(gtest_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 _kelvane "" "DISCOVERY_TIMEOUT" "")
  if(_kelvane_DISCOVERY_TIMEOUT)
    _gtest_discover_tests(${ARGV})
  else()
    _gtest_discover_tests(${ARGV} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# kelvane_test_code(TARGET): TARGET is test code (above).
function(kelvane_test_code target)
  target_compile_options(${target} PRIVATE ${KELVANE_TEST_CODE_OPTIONS})
endfunction()

# kelvane_test_executable(TARGET): a test executable's own files compiled as
# test code and as one (CMake's unity build, eight files to one). Each file
# compiled alone instantiates the same GoogleTest and standard library
# templates again, which is most of a test file's compile time: together they
# take about a third less. So a helper in an anonymous namespace needs a name
# of its own within its executable; a file that sees the kernel's headers
# (platform/ddi.h, whose names the C library's headers of the other files
# define as macros) stays out with SKIP_UNITY_BUILD_INCLUSION.
function(kelvane_test_executable target)
  kelvane_test_code(${target})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endfunction()
