# toml++ and CLI11 from the Debian packages' headers, in every configuration.
# Link tomlplusplus::tomlplusplus and CLI11::CLI11. Debian's tomlplusplus package
# points at an x86-64 shared library that no other configuration can link, a
# cross build finds no package of the build host, and a cross compiler must
# not see the build host's /usr/include as a whole; so each target gets an
# include folder of its own holding only a link to the library's headers, and
# find_package(CLI11) or find_package(tomlplusplus) finds the small configs in
# cmake/packages, which only confirm that these targets exist.
function(_kelvane_header_only target header_dir)
  get_filename_component(name ${header_dir} NAME)
  set(dir ${CMAKE_BINARY_DIR}/thirdparty-include/${name})
  if(NOT EXISTS ${header_dir})
    message(STATUS "${header_dir} not found: ${target} unavailable")
    return()
  endif()
  file(MAKE_DIRECTORY ${dir})
  if(NOT EXISTS ${dir}/${name})
    file(CREATE_LINK ${header_dir} ${dir}/${name} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  # SYSTEM: their headers are not held to our warning flags.
  set_target_properties(${target} PROPERTIES
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${dir}
    INTERFACE_INCLUDE_DIRECTORIES ${dir})
endfunction()

# toml++ is compiled once per configuration, with its flags (sanitizers and
# the fuzzer's coverage included): its parser is one library built from
# cmake/tomlplusplus.cpp, and the files that include toml.h see only
# declarations and the small inline accessors. Header-only, every such file
# compiled the parts it used again (about 4 s a file at -O2, twice that under
# UBSan). The TOML writers (formatters) are left out: nothing writes TOML.
# A file that includes toml.h links tomlplusplus::tomlplusplus, which gives
# it these settings; without them it would compile the parts it uses again.
_kelvane_header_only(kelvane_tomlplusplus_headers /usr/include/toml++)
if(TARGET kelvane_tomlplusplus_headers)
  add_library(kelvane_tomlplusplus STATIC EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/tomlplusplus.cpp)
  target_link_libraries(kelvane_tomlplusplus PUBLIC kelvane_tomlplusplus_headers)
  target_compile_definitions(kelvane_tomlplusplus PUBLIC TOML_HEADER_ONLY=0 TOML_ENABLE_FORMATTERS=0)
  add_library(tomlplusplus::tomlplusplus ALIAS kelvane_tomlplusplus)
endif()
# CLI11 stays header-only: Debian's 2.1.2 has no compiled mode (CLI11_COMPILE
# came with 2.3). Only the two tools' main.cpp include it.
_kelvane_header_only(CLI11::CLI11 /usr/include/CLI)

set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/packages CACHE PATH "" FORCE)
set(tomlplusplus_DIR ${CMAKE_CURRENT_LIST_DIR}/packages CACHE PATH "" FORCE)
