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
