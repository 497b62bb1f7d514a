# toml++ and CLI11, header-only in every configuration. Link
# tomlplusplus::tomlplusplus and CLI11::CLI11. Debian's tomlplusplus package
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

_kelvane_header_only(tomlplusplus::tomlplusplus /usr/include/toml++)
if(TARGET tomlplusplus::tomlplusplus)
  set_property(TARGET tomlplusplus::tomlplusplus PROPERTY
    INTERFACE_COMPILE_DEFINITIONS TOML_HEADER_ONLY=1)
endif()
_kelvane_header_only(CLI11::CLI11 /usr/include/CLI)

set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/packages CACHE PATH "" FORCE)
set(tomlplusplus_DIR ${CMAKE_CURRENT_LIST_DIR}/packages CACHE PATH "" FORCE)
