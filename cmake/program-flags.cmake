# The program's code generation, in every configuration (program/ and the
# part of image/ it links): no C or C++ library header (only the compiler's
# own freestanding ones: stdarg.h, stddef.h, stdint.h), no C++ runtime (no
# exceptions, RTTI, guarded statics, unwind tables). The C library is reached through
# platform/host.h alone, so the object links with any C library.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE KELVANE_COMPILER_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_DIRECTORY "${KELVANE_COMPILER_INCLUDE}")
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} names no folder of its own headers (-print-file-name=include)")
endif()
# The build tree's folder of headers made from the build's own lists (the
# carried images' catalogue, program/images/CMakeLists.txt), which the
# program's compiles include beside the source tree.
set(KELVANE_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
set(KELVANE_PROGRAM_FLAGS -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-asynchronous-unwind-tables -fno-unwind-tables
    -nostdinc -nostdinc++ -isystem ${KELVANE_COMPILER_INCLUDE})

# kelvane_program_object(NAME SOURCE...): the program as it ships, NAME.o in
# this folder's build tree: the sources compiled with the flags above, not
# position-independent (the server's link editor of its era knows no GOT
# relocation), every function in .text (main would go to .text.startup),
# no stack protector (its C library has no __stack_chk_fail),
# for 64 bits the full 64-bit absolute addressing (a 64-bit program is linked
# above 4 GiB) and the TSO memory model the chip routines' ordering assumes;
# then one relocatable object with the carried images, without the GNU
# stack note, a section type that link editor does not know. Built with a
# fixed command of its own, so that the target build and the SPARC test
# configurations make the very same object.
function(kelvane_program_object name)
  set(flags -std=c++20 -O2 ${KELVANE_PROGRAM_FLAGS} -fno-pic -fno-reorder-functions -fno-stack-protector
      -Wall -Wextra -Wpedantic -Werror -I${PROJECT_SOURCE_DIR} -I${KELVANE_GENERATED_DIR})
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(width -m64)
    list(APPEND flags -m64 -mcmodel=medany -Wa,-TSO)
  else()
    set(width -m32)
    list(APPEND flags -m32)
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.objects)
  set(objects "")
  foreach(src IN LISTS ARGN)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" stem "${rel}")
    set(obj ${dir}/${stem}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${CMAKE_CXX_COMPILER} ${flags} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "Compiling ${rel} for the shipped program"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.o)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_CXX_COMPILER} ${width} -nostdlib -r -o ${out}.partial ${objects} $<TARGET_OBJECTS:kelvane_images>
    COMMAND ${CMAKE_OBJCOPY} --remove-section=.note.GNU-stack ${out}.partial ${out}
    COMMAND ${CMAKE_COMMAND} -E remove ${out}.partial
    DEPENDS ${objects} kelvane_images $<TARGET_OBJECTS:kelvane_images>
    COMMENT "Linking the shipped program object ${name}.o"
    VERBATIM)
  add_custom_target(${name}_object ALL DEPENDS ${out})
  set_property(GLOBAL PROPERTY KELVANE_PROGRAM_OBJECT_${name} ${out})
endfunction()

# kelvane_program_object_tests(OBJECT [PROM_OBJECT]): target.program, the
# shipped object checked as the server's link editor would take it
# (cmake/check_program_object.cmake), target.program.kelvane-prom the same
# check of kelvane-prom's object, and the same check shown to fail on
# doctored objects (target.program.doctored.*), each broken in one way: a
# name of this machine's C library (errno), a weak undefined name in the
# shipped object itself, ld -r'ed with a fragment that references it (weak),
# a relocation type of another code model (relocation; 64-bit: hi22, the low
# model's 32-bit addresses), a section of unwind tables (section).
function(kelvane_program_object_tests object)
  set(check ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} -DNM=${CMAKE_NM}
      -DLIST=${PROJECT_SOURCE_DIR}/docs/target-interfaces.md)
  set(script -P ${PROJECT_SOURCE_DIR}/cmake/check_program_object.cmake)
  add_test(NAME target.program COMMAND ${check} -DOBJECT=${object} ${script})
  foreach(other IN LISTS ARGN)
    get_filename_component(other_name ${other} NAME_WE)
    add_test(NAME target.program.${other_name} COMMAND ${check} -DOBJECT=${other} ${script})
  endforeach()

  set(flags -std=c++20 -O2 ${KELVANE_PROGRAM_FLAGS} -fno-pic -fno-stack-protector)
  set(cases
    "errno|-DDOCTORED_ERRNO|undefined, not in the program's list: __errno_location"
    "weak|-DDOCTORED_WEAK|undefined, not in the program's list: __gmon_start__ \\(nm type w\\)"
    "section|-fasynchronous-unwind-tables|section the link editor does not know: \\.eh_frame")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(width -m64)
    list(APPEND flags -m64 -mcmodel=medany)
    list(APPEND cases
      # 44-bit addresses: R_SPARC_H44, M44, L44
      "relocation|-mcmodel=medmid|relocation type not in the 64-bit program's list: R_SPARC_H44 \\(the medium/middle"
      # 32-bit absolute addresses: R_SPARC_HI22, LO10
      "hi22|-mcmodel=medlow|relocation type not in the 64-bit program's list: R_SPARC_HI22 \\(a 32-bit absolute address")
  else()
    set(width -m32)
    list(APPEND flags -m32)
    list(APPEND cases # through the GOT: R_SPARC_GOT13 and a _GLOBAL_OFFSET_TABLE_
      "relocation|-fpic|relocation type not in the 32-bit program's list: R_SPARC_GOT13 \\(position-independent")
  endif()
  set(src ${PROJECT_SOURCE_DIR}/cmake/doctored_program.cpp)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/doctored)
  foreach(c IN LISTS cases)
    string(REPLACE "|" ";" c "${c}")
    list(GET c 0 name)
    list(GET c 1 extra)
    list(GET c 2 expected)
    set(obj ${dir}/${name}.o)
    if(name STREQUAL "weak")
      # The shipped object, with the fragment linked in as a link editor's
      # -r would take it from this machine's start-up files.
      set(fragment ${dir}/${name}-fragment.o)
      set(link COMMAND ${CMAKE_CXX_COMPILER} ${width} -nostdlib -r -Wl,-z,noexecstack -o ${obj} ${object} ${fragment})
      set(depends ${object})
    else()
      set(fragment ${obj})
      set(link "")
      set(depends "")
    endif()
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${CMAKE_CXX_COMPILER} ${flags} ${extra} -c ${src} -o ${fragment}
      ${link}
      COMMAND ${CMAKE_OBJCOPY} --remove-section=.note.GNU-stack ${obj}
      DEPENDS ${src} ${depends}
      COMMENT "A program object doctored in its ${name}"
      VERBATIM)
    list(APPEND doctored ${obj})
    add_test(NAME target.program.doctored.${name} COMMAND ${check} -DOBJECT=${obj} ${script})
    set_tests_properties(target.program.doctored.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${expected}")
  endforeach()
  add_custom_target(kelvane_doctored_objects ALL DEPENDS ${doctored})
endfunction()
