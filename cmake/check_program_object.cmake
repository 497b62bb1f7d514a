cmake_policy(VERSION 3.25)
# Checks the shipped program object (OBJECT) as the server's link editor of
# its era would take it (READELF, NM):
#   - only the sections it knows: .text, .rodata and .rodata.*, .data, .bss,
#     .symtab, .strtab, .shstrtab, .rela.* of those, .comment;
#   - only the relocation types it knows (the absolute and PC-relative ones
#     of non-position-independent SPARC code);
#   - every undefined symbol in the program's list of docs/target-interfaces.md
#     (LIST): the host interface, the ISO C names every C library shares and
#     the catalogue's; so nothing of this machine's C library or of a C++
#     runtime, and no GOT.
# Every fault is named; the check fails if there is any.

set(known_sections "^(\\.text|\\.rodata(\\..*)?|\\.data|\\.bss|\\.symtab|\\.strtab|\\.shstrtab|\\.comment|\\.rela\\.(text|rodata(\\..*)?|data))$")
set(known_relocations
  R_SPARC_8 R_SPARC_16 R_SPARC_32 R_SPARC_64 R_SPARC_DISP8 R_SPARC_DISP16 R_SPARC_DISP32
  R_SPARC_WDISP16 R_SPARC_WDISP19 R_SPARC_WDISP22 R_SPARC_WDISP30 R_SPARC_HI22 R_SPARC_LO10
  R_SPARC_HH22 R_SPARC_HM10 R_SPARC_LM22 R_SPARC_OLO10 R_SPARC_13 R_SPARC_22)

include(${CMAKE_CURRENT_LIST_DIR}/interface_list.cmake)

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

run(lines ${READELF} -r -W ${OBJECT})
set(seen "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]+ +[0-9a-f]+ +(R_[A-Z0-9_]+)")
    set(type ${CMAKE_MATCH_1})
    if(NOT type IN_LIST known_relocations AND NOT type IN_LIST seen)
      list(APPEND seen ${type})
      string(APPEND bad "  relocation type the link editor does not know: ${type}\n")
    endif()
  endif()
endforeach()

names_under("The program" allowed)
run(lines ${NM} ${OBJECT})
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  # A bare "U" is a SPARC register declaration (.register %g2, #scratch).
  if(line MATCHES "^U +(.+)$")
    set(name "${CMAKE_MATCH_1}")
    if(NOT name IN_LIST allowed)
      string(APPEND bad "  undefined, not in the program's list: ${name}\n")
    endif()
  endif()
endforeach()

if(bad)
  message(FATAL_ERROR "${OBJECT}:\n${bad}")
endif()
message(STATUS "${OBJECT}: sections, relocations and symbols as the server's link editor takes them")
