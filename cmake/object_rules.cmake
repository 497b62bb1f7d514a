cmake_policy(VERSION 3.25)
# What the object checks (cmake/check_program_object.cmake for the programs,
# cmake/check_symbols.cmake for the kernel modules) share: how nm shows an
# undefined name, each kind of object's relocation types, and the kernel
# code's floating-point rule. Included by both; the functions read OBJECT and
# READELF or OBJDUMP.

# nm_symbol(LINE): sets nm_type, nm_name, nm_undefined (TRUE or FALSE) and
# nm_label (the name, with its type where that is not U) from one line of
# nm's output, or nm_type to "" for a line that names no symbol. Every symbol nm shows without a value is undefined, whatever its
# letter: U, a weak one (w, v) or any other kind, since the link editor or
# the kernel must find each of them elsewhere. A bare "U" is a SPARC register
# declaration (.register %g2, #scratch), no symbol.
function(nm_symbol line)
  set(type "")
  set(name "")
  set(undefined FALSE)
  string(STRIP "${line}" line)
  if(NOT line STREQUAL "U" AND line MATCHES "^([0-9a-fA-F]+ +)?([A-Za-z?-]) +(.+)$")
    set(type "${CMAKE_MATCH_2}")
    set(name "${CMAKE_MATCH_3}")
    if("${CMAKE_MATCH_1}" STREQUAL "")
      set(undefined TRUE)
    endif()
  endif()
  set(nm_type "${type}" PARENT_SCOPE)
  set(nm_name "${name}" PARENT_SCOPE)
  set(nm_undefined ${undefined} PARENT_SCOPE)
  if(type STREQUAL "U")
    set(nm_label "${name}" PARENT_SCOPE)
  else()
    set(nm_label "${name} (nm type ${type})" PARENT_SCOPE)
  endif()
endfunction()

# The relocation types each kind of object may have: those its link editor
# or module loader takes, and in a form that cannot overflow where the object
# is loaded.
#   program-sparc64   a 64-bit program, linked above 4 GiB: the 64-bit
#                     absolute types (the full address in HH22, HM10, LM22
#                     and LO10 or OLO10, and R_SPARC_64 data) and the
#                     PC-relative ones; no 32-bit absolute address.
#   program-sparc32   a 32-bit program: the 32-bit absolute types and the
#                     PC-relative ones, the V9 branches included (V8+ code).
#   module-sparc64    a 64-bit kernel module: the medium/low code model the
#                     kernel is built for (absolute 32-bit addresses,
#                     HI22/LO10), 64- and 32-bit data, the PC-relative
#                     types.
#   module-sparc32    a 32-bit kernel module, plain SPARC V8: as the 32-bit
#                     program, without the V9 branches.
set(relocations_program-sparc64
  R_SPARC_64 R_SPARC_HH22 R_SPARC_HM10 R_SPARC_LM22 R_SPARC_LO10 R_SPARC_OLO10
  R_SPARC_DISP8 R_SPARC_DISP16 R_SPARC_DISP32 R_SPARC_WDISP16 R_SPARC_WDISP19 R_SPARC_WDISP22 R_SPARC_WDISP30)
set(relocations_program-sparc32
  R_SPARC_8 R_SPARC_16 R_SPARC_32 R_SPARC_HI22 R_SPARC_LO10 R_SPARC_13 R_SPARC_22
  R_SPARC_DISP8 R_SPARC_DISP16 R_SPARC_DISP32 R_SPARC_WDISP16 R_SPARC_WDISP19 R_SPARC_WDISP22 R_SPARC_WDISP30)
set(relocations_module-sparc64
  R_SPARC_32 R_SPARC_64 R_SPARC_HI22 R_SPARC_LO10 R_SPARC_OLO10
  R_SPARC_DISP32 R_SPARC_WDISP16 R_SPARC_WDISP19 R_SPARC_WDISP22 R_SPARC_WDISP30)
set(relocations_module-sparc32
  R_SPARC_8 R_SPARC_16 R_SPARC_32 R_SPARC_HI22 R_SPARC_LO10 R_SPARC_13 R_SPARC_22
  R_SPARC_DISP8 R_SPARC_DISP16 R_SPARC_DISP32 R_SPARC_WDISP22 R_SPARC_WDISP30)

# relocation_why(TYPE KIND OUT): what a refused relocation type tells of the
# object's code, for the fault's line ("" where nothing more is known).
function(relocation_why type kind out)
  set(why "")
  if(type MATCHES "^R_SPARC_(HH22|HM10|LM22|OLO10|64|DISP64)$" AND kind MATCHES "sparc32$")
    set(why "a 64-bit address in 32-bit code")
  elseif(type MATCHES "^R_SPARC_(H44|M44|L44)$")
    set(why "the medium/middle code model's 44-bit addresses")
  elseif(type MATCHES "^R_SPARC_(HH22|HM10|LM22)$")
    set(why "the medium/anywhere code model's 64-bit addresses; the 64-bit kernel takes the medium/low model's HI22/LO10")
  elseif(type MATCHES "^R_SPARC_(HI22|13|22|32|16|8)$" AND kind STREQUAL "program-sparc64")
    set(why "a 32-bit absolute address, which overflows in a 64-bit program linked above 4 GiB")
  elseif(type MATCHES "^R_SPARC_(GOT|PC10|PC22|PCPLT|WPLT30|PLT|GOTDATA)")
    set(why "position-independent code, through the GOT or the PLT")
  elseif(type MATCHES "^R_SPARC_TLS_")
    set(why "thread-local storage")
  elseif(type MATCHES "^R_SPARC_WDISP(16|19)$")
    set(why "a V9 branch in SPARC V8 code")
  endif()
  if(why)
    set(why " (${why})")
  endif()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

# relocation_faults(KIND WHAT OUT): a line for each relocation type in
# OBJECT (READELF) that KIND's list lacks, naming WHAT ("the 64-bit
# program").
function(relocation_faults kind what out)
  if(NOT DEFINED relocations_${kind})
    message(FATAL_ERROR "no relocation list for '${kind}'")
  endif()
  execute_process(COMMAND ${READELF} -r -W ${OBJECT} OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} -r ${OBJECT}: failed (${rc}): ${err}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(faults "")
  set(seen "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ +[0-9a-f]+ +(R_[A-Z0-9_]+)")
      set(type ${CMAKE_MATCH_1})
      if(NOT type IN_LIST relocations_${kind} AND NOT type IN_LIST seen)
        list(APPEND seen ${type})
        relocation_why(${type} ${kind} why)
        string(APPEND faults "  relocation type not in ${what}'s list: ${type}${why}\n")
      endif()
    endif()
  endforeach()
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()

# fpu_faults(OUT): a line if OBJECT's code (OBJDUMP -d) uses the floating-
# point unit, which kernel code must not: the kernel does not save its state
# for a module. Any operand %f0..%f62, %fsr, %fprs or %fcc0..3 shows it, and
# the floating-point branches (fb...), which have none. %fp is the frame
# pointer, an integer register.
function(fpu_faults out)
  execute_process(COMMAND ${OBJDUMP} -d ${OBJECT} OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -d ${OBJECT}: failed (${rc}): ${err}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(count 0)
  set(first "")
  set(function "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ <([^>]+)>:$")
      set(function "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^ *([0-9a-f]+):\t[0-9a-f ]+\t(.*)$")
      set(at "${CMAKE_MATCH_1}")
      set(instruction "${CMAKE_MATCH_2}")
      if(instruction MATCHES "%f[0-9]|%fsr|%fprs|%fcc[0-3]" OR instruction MATCHES "^fb[a-z]*([ ,\t]|$)")
        math(EXPR count "${count} + 1")
        if(NOT first)
          string(REGEX REPLACE "[ \t]+" " " instruction "${instruction}")
          set(first "${function} at 0x${at}: ${instruction}")
        endif()
      endif()
    endif()
  endforeach()
  if(count GREATER 0)
    set(${out} "  floating-point unit used, which kernel code must not: ${count} instructions, the first in ${first}\n"
        PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()
