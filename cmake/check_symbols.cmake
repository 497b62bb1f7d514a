cmake_policy(VERSION 3.25)
# Checks an object's symbols with nm (NM, OBJECT), in one of two modes (the
# program object has its own check, cmake/check_program_object.cmake):
#
#   MODE=module   a kernel module: defined globals exactly _init, _fini and
#                 _info; no C++ (_Z) name at all; every undefined symbol in
#                 the driver's list of docs/target-interfaces.md (LIST).
#   MODE=bound    the driver bound to the simulated kernel: every undefined
#                 symbol bound by the symbol map (simk_...), but for the
#                 sanitizers' runtime (ALLOW, a regular expression).
#
# The list is the first column of the tables under the heading
# "## The driver module", one `name` a row.

# names_under(HEADING OUT): the backticked first-column names of HEADING's tables.
function(names_under heading out)
  file(STRINGS ${LIST} lines)
  set(inside FALSE)
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ")
      if(line STREQUAL "## ${heading}")
        set(inside TRUE)
      else()
        set(inside FALSE)
      endif()
    elseif(inside AND line MATCHES "^\\| *`([^`]+)`")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "${LIST} lists nothing under \"## ${heading}\"")
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${NM} ${OBJECT} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${OBJECT}")
endif()
string(REPLACE "\n" ";" lines "${out}")

if(MODE STREQUAL "module")
  names_under("The driver module" allowed)
endif()

set(bad "")
set(entries "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  # A bare "U" is a SPARC register declaration (.register %g2, #scratch),
  # not a symbol anyone must provide.
  if(line STREQUAL "" OR line STREQUAL "U")
    continue()
  endif()
  if(NOT line MATCHES "^([0-9a-fA-F]+ +)?([A-Za-z?-]) +(.+)$")
    continue()
  endif()
  set(type "${CMAKE_MATCH_2}")
  set(name "${CMAKE_MATCH_3}")
  if(MODE STREQUAL "module")
    if(name MATCHES "^_Z")
      string(APPEND bad "  C++ name: ${line}\n")
    elseif(type STREQUAL "U" AND NOT name IN_LIST allowed)
      string(APPEND bad "  undefined, not in the driver's list: ${name}\n")
    elseif(type MATCHES "^[A-TV-Z]$")
      if(name MATCHES "^_(init|fini|info)$")
        list(APPEND entries ${name})
      else()
        string(APPEND bad "  defined global other than the module entries: ${line}\n")
      endif()
    endif()
  elseif(MODE STREQUAL "bound")
    if(type STREQUAL "U" AND NOT name MATCHES "^simk_" AND NOT (ALLOW AND name MATCHES "${ALLOW}"))
      string(APPEND bad "  not bound by the symbol map: ${name}\n")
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
endif()
if(bad)
  message(FATAL_ERROR "${OBJECT}:\n${bad}")
endif()
message(STATUS "${OBJECT}: symbols as they must be (${MODE})")
