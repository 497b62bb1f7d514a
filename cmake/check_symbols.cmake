cmake_policy(VERSION 3.25)
# Checks an object's symbols with nm (NM, OBJECT), in one of two modes (the
# program object has its own check, cmake/check_program_object.cmake):
#
#   MODE=module   a kernel module for the kernel of WIDTH (sparc64, sparc32):
#                 an ELF header of that kernel's machine (below); defined
#                 globals exactly _init, _fini and _info; no C++ (_Z) name at
#                 all; the undefined symbols, of whatever kind (weak ones
#                 too), exactly the driver's list of docs/target-interfaces.md
#                 (LIST): none missing from it, no row the module does not
#                 use; only the relocation types that kernel's module loader
#                 takes (READELF; module-WIDTH in cmake/object_rules.cmake:
#                 for the 64-bit kernel the medium/low code model's, none of
#                 medium/middle's, medium/anywhere's or the GOT's); and no
#                 floating-point register or instruction (OBJDUMP).
#   MODE=bound    the driver bound to the simulated kernel: every undefined
#                 symbol bound by the symbol map (the prefix HEADER's
#                 KELVANE_KSYM gives the simulated kernel's names, "simk_"),
#                 but for the sanitizers' runtime (ALLOW, a regular
#                 expression). The map is made from the KELVANE_KSYM
#                 declarations, so a name the driver uses undeclared fails here.
#
# The list is the first column of the tables under the heading
# "## The driver module", one `name` a row.

include(${CMAKE_CURRENT_LIST_DIR}/kernel_symbols.cmake)

include(${CMAKE_CURRENT_LIST_DIR}/interface_list.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/object_rules.cmake)

# header_faults(OUT): what in OBJECT's ELF header the WIDTH kernel's module
# loader would refuse, one line a fault. The 64-bit kernel takes big-endian
# ELF64 EM_SPARCV9 (43) whose memory model (e_flags bits 1..0) is TSO (0),
# the model its code relies on; the 32-bit kernel plain SPARC V8: big-endian
# ELF32 EM_SPARC (2), without the V8+ marks (0x100 32PLUS, 0x200 SUN_US1,
# 0x400 HAL_R1, 0x800 SUN_US3) of code that needs V9 instructions.
function(header_faults out)
  file(READ ${OBJECT} hex LIMIT 52 HEX)
  string(LENGTH "${hex}" length)
  if(NOT hex MATCHES "^7f454c46" OR length LESS 104)
    set(${out} "  no ELF header\n" PARENT_SCOPE)
    return()
  endif()
  # field(OFFSET SIZE OUT): the header's big-endian field at OFFSET.
  macro(field offset size var)
    math(EXPR _at "${offset} * 2")
    math(EXPR _n "${size} * 2")
    string(SUBSTRING "${hex}" ${_at} ${_n} _digits)
    math(EXPR ${var} "0x${_digits}")
  endmacro()
  field(4 1 class)
  field(5 1 data)
  field(18 2 machine)
  set(faults "")
  if(NOT data EQUAL 2)
    string(APPEND faults "  ELF data ${data}, not 2 (big-endian)\n")
  endif()
  if(WIDTH STREQUAL "sparc64")
    field(48 4 flags)
    if(NOT class EQUAL 2)
      string(APPEND faults "  ELF class ${class}, not 2 (ELF64)\n")
    endif()
    if(NOT machine EQUAL 43)
      string(APPEND faults "  e_machine ${machine}, not 43 (EM_SPARCV9)\n")
    endif()
    math(EXPR model "${flags} & 3")
    if(NOT model EQUAL 0)
      set(names "TSO" "PSO" "RMO" "reserved")
      list(GET names ${model} name)
      math(EXPR flags "${flags}" OUTPUT_FORMAT HEXADECIMAL)
      string(APPEND faults "  e_flags ${flags}: memory model ${model} (${name}), not 0 (TSO)\n")
    endif()
  elseif(WIDTH STREQUAL "sparc32")
    field(36 4 flags)
    if(NOT class EQUAL 1)
      string(APPEND faults "  ELF class ${class}, not 1 (ELF32)\n")
    endif()
    if(machine EQUAL 18)
      string(APPEND faults "  e_machine 18 (EM_SPARC32PLUS), not 2 (EM_SPARC): V8+ code\n")
    elseif(NOT machine EQUAL 2)
      string(APPEND faults "  e_machine ${machine}, not 2 (EM_SPARC)\n")
    endif()
    math(EXPR v8plus "${flags} & 0xF00" OUTPUT_FORMAT HEXADECIMAL)
    if(NOT v8plus EQUAL 0)
      math(EXPR flags "${flags}" OUTPUT_FORMAT HEXADECIMAL)
      string(APPEND faults "  e_flags ${flags}: V8+ marks ${v8plus}, not none\n")
    endif()
  else()
    message(FATAL_ERROR "unknown WIDTH '${WIDTH}' (sparc64, sparc32)")
  endif()
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${NM} ${OBJECT} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${OBJECT}")
endif()
string(REPLACE "\n" ";" lines "${out}")

if(MODE STREQUAL "module")
  names_under("The driver module" allowed)
elseif(MODE STREQUAL "bound")
  kernel_symbol_prefix(prefix ${HEADER})
endif()

set(bad "")
if(MODE STREQUAL "module")
  header_faults(bad)
  string(REGEX REPLACE "^sparc" "" bits "${WIDTH}")
  relocation_faults(module-${WIDTH} "a ${bits}-bit kernel module" faults)
  string(APPEND bad "${faults}")
  fpu_faults(faults)
  string(APPEND bad "${faults}")
endif()
set(entries "")
set(used "")
foreach(line IN LISTS lines)
  nm_symbol("${line}")
  if(nm_type STREQUAL "")
    continue()
  endif()
  string(STRIP "${line}" line)
  if(MODE STREQUAL "module")
    if(nm_name MATCHES "^_Z")
      string(APPEND bad "  C++ name: ${line}\n")
    elseif(nm_undefined AND NOT nm_name IN_LIST allowed)
      string(APPEND bad "  undefined, not in the driver's list: ${nm_label}\n")
    elseif(nm_undefined)
      list(APPEND used ${nm_name})
    elseif(nm_type MATCHES "^[A-Z]$")
      if(nm_name MATCHES "^_(init|fini|info)$")
        list(APPEND entries ${nm_name})
      else()
        string(APPEND bad "  defined global other than the module entries: ${line}\n")
      endif()
    endif()
  elseif(MODE STREQUAL "bound")
    if(nm_undefined AND NOT nm_name MATCHES "^${prefix}" AND NOT (ALLOW AND nm_name MATCHES "${ALLOW}"))
      string(APPEND bad "  not bound by the symbol map: ${nm_label}\n")
    endif()
  else()
    message(FATAL_ERROR "unknown MODE '${MODE}'")
  endif()
endforeach()

if(MODE STREQUAL "module")
  list(SORT entries)
  if(NOT entries STREQUAL "_fini;_info;_init")
    string(APPEND bad "  module entries defined: '${entries}', not _init, _fini and _info\n")
  endif()
  foreach(name IN LISTS allowed)
    if(NOT name IN_LIST used)
      string(APPEND bad "  in the driver's list, but not used by the module: ${name}\n")
    endif()
  endforeach()
endif()
if(bad)
  message(FATAL_ERROR "${OBJECT}:\n${bad}")
endif()
if(MODE STREQUAL "module")
  message(STATUS "${OBJECT}: ELF header and symbols as they must be (${MODE}, ${WIDTH})")
else()
  message(STATUS "${OBJECT}: symbols as they must be (${MODE})")
endif()
