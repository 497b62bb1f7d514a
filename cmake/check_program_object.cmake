cmake_policy(VERSION 3.25)
# Checks the shipped program object (OBJECT) as the server's link editor of
# its era would take it (READELF, NM):
#   - only the sections it knows: .text, .rodata and .rodata.*, .data, .bss,
#     .symtab, .strtab, .shstrtab, .rela.* of those, .comment;
#   - only the relocation types of its width's list (cmake/object_rules.cmake;
#     the width is the object's ELF class): in a 64-bit program the 64-bit
#     absolute types and the PC-relative ones, no 32-bit absolute address
#     (R_SPARC_HI22 overflows in a program linked above 4 GiB); in a 32-bit
#     one the 32-bit types; no GOT or PLT forms in either;
#   - every undefined symbol, of whatever kind (weak ones too), in the
#     program's list of docs/target-interfaces.md (LIST): the host interface,
#     the ISO C names every C library shares and the catalogue's; so nothing
#     of this machine's C library or of a C++ runtime, and no GOT.
# Every fault is named; the check fails if there is any.

set(known_sections "^(\\.text|\\.rodata(\\..*)?|\\.data|\\.bss|\\.symtab|\\.strtab|\\.shstrtab|\\.comment|\\.rela\\.(text|rodata(\\..*)?|data))$")

include(${CMAKE_CURRENT_LIST_DIR}/interface_list.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/object_rules.cmake)

# run(OUT COMMAND...): the command's standard output; fails if the command does.
function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: failed (${rc}): ${err}")
  endif()
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(bad "")

run(lines ${READELF} -S -W ${OBJECT})
foreach(line IN LISTS lines)
  # "  [ 1] .text  PROGBITS ..."; the null section has no name.
  if(line MATCHES "^ *\\[ *([0-9]+)\\] +([^ ]+) +([A-Z_0-9]+)")
    set(section ${CMAKE_MATCH_2})
    set(section_type ${CMAKE_MATCH_3})
    if(CMAKE_MATCH_1 EQUAL 0)
      continue()
    endif()
    if(NOT section MATCHES "${known_sections}")
      string(APPEND bad "  section the link editor does not know: ${section} (${section_type})\n")
    endif()
  endif()
endforeach()

run(lines ${READELF} -h ${OBJECT})
if(lines MATCHES "Class: +ELF64")
  set(width 64)
elseif(lines MATCHES "Class: +ELF32")
  set(width 32)
else()
  message(FATAL_ERROR "${OBJECT}: no ELF class in its header")
endif()
relocation_faults(program-sparc${width} "the ${width}-bit program" faults)
string(APPEND bad "${faults}")

names_under("The program" allowed)
run(lines ${NM} ${OBJECT})
foreach(line IN LISTS lines)
  nm_symbol("${line}")
  if(nm_undefined AND NOT nm_name IN_LIST allowed)
    string(APPEND bad "  undefined, not in the program's list: ${nm_label}\n")
  endif()
endforeach()

if(bad)
  message(FATAL_ERROR "${OBJECT}:\n${bad}")
endif()
message(STATUS "${OBJECT}: sections, relocations and symbols as the server's link editor takes them")
