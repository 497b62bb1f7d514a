# KELVANE_SANITIZE: a -fsanitize= list ("address,undefined", "undefined")
# applied to everything built after this point, GoogleTest included. Any
# finding ends the process (-fno-sanitize-recover=all), so it fails its test.
set(KELVANE_SANITIZE "" CACHE STRING "Sanitizers to build with, as for -fsanitize=")
if(KELVANE_SANITIZE)
  add_compile_options(-fsanitize=${KELVANE_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${KELVANE_SANITIZE})
endif()

# KELVANE_FUZZ: the libFuzzer targets of tests/fuzz (clang only). Everything
# is built with coverage for the fuzzer; only the targets link its main.
option(KELVANE_FUZZ "Build the libFuzzer targets (clang, with the sanitizers of KELVANE_SANITIZE)" OFF)
if(KELVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KELVANE_FUZZ needs clang (the fuzz preset sets clang++-14)")
  endif()
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=fuzzer-no-link>)
endif()
