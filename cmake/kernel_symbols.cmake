cmake_policy(VERSION 3.25)
# The kernel's names as the driver's headers declare them: every name given
# with KELVANE_KSYM(name) in platform/ddi.h and platform/promif.h (the
# services the driver may call and the module entries it defines). Included
# by the map's generator (below, run as a script) and by the symbol checks.
#
# As a script: cmake -DHEADERS=a.h;b.h -DOUTPUT=driver.syms -P kernel_symbols.cmake
# writes the objcopy --redefine-syms map that binds the driver to the
# simulated kernel: each name to the name the simulated kernel defines it
# under (KELVANE_SIMULATED_KERNEL: the prefix of the macro's definition in the
# first header, "simk_", and the name).

# kernel_symbol_prefix(OUT HEADER): the prefix the simulated kernel's names
# take, as HEADER's definition of KELVANE_KSYM gives it.
function(kernel_symbol_prefix out header)
  file(READ ${header} text)
  if(NOT text MATCHES "#ifdef KELVANE_SIMULATED_KERNEL\n#define KELVANE_KSYM\\(name\\) __asm__\\(\"([A-Za-z0-9_]+)\" #name\\)")
    message(FATAL_ERROR "${header} defines no KELVANE_KSYM with a prefix for the simulated kernel")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# kernel_symbol_names(OUT HEADER...): the names, each once, in the headers' order.
function(kernel_symbol_names out)
  set(names "")
  foreach(header IN LISTS ARGN)
    file(READ ${header} text)
    # Neither the macro's own definition nor a comment names a symbol.
    string(REGEX REPLACE "#[ \t]*define[^\n]*" "" text "${text}")
    string(REGEX REPLACE "//[^\n]*" "" text "${text}")
    string(REGEX MATCHALL "KELVANE_KSYM\\([ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]*\\)" uses "${text}")
    foreach(use IN LISTS uses)
      string(REGEX REPLACE "^KELVANE_KSYM\\([ \t]*([A-Za-z0-9_]+)[ \t]*\\)$" "\\1" name "${use}")
      list(APPEND names ${name})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  if(NOT names)
    message(FATAL_ERROR "no KELVANE_KSYM declaration in ${ARGN}")
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT HEADERS OR NOT OUTPUT)
    message(FATAL_ERROR "usage: cmake -DHEADERS=a.h;b.h -DOUTPUT=FILE -P kernel_symbols.cmake")
  endif()
  kernel_symbol_names(names ${HEADERS})
  list(GET HEADERS 0 first)
  kernel_symbol_prefix(prefix ${first})
  set(map "# Made by cmake/kernel_symbols.cmake from the KELVANE_KSYM declarations of\n")
  get_filename_component(root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
  foreach(header IN LISTS HEADERS)
    file(RELATIVE_PATH file ${root} ${header})
    string(APPEND map "# ${file}\n")
  endforeach()
  string(APPEND map "# (edit those, not this): the driver's kernel names and module entries, each\n"
                    "# bound to the simulated kernel's name, as a module loader binds a module.\n")
  foreach(name IN LISTS names)
    string(APPEND map "${name} ${prefix}${name}\n")
  endforeach()
  file(WRITE ${OUTPUT} "${map}")
endif()
