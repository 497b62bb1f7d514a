# The driver alone, as the server's kernel would load it: every driver source
# compiled freestanding for SPARC at this build's width and linked into one
# relocatable object, then checked (a CTest test) to leave no symbol
# undefined but the platform layer's names, listed in driver/platform-symbols.txt.
#
# Not position-independent (-fno-pic): kernel modules are not, and a GOT
# reference would be one more symbol the kernel lacks.
#
# Runs in the SPARC configurations. The sources are driver/*.cpp without the
# tests (*test*.cpp), unless driver/CMakeLists.txt names them with
#   set_property(GLOBAL PROPERTY KELVANE_DRIVER_SOURCES a.cpp b.cpp ...)
# (paths relative to driver/). The flags are this check's own, never the
# configuration's CMAKE_CXX_FLAGS, so a sanitizer build checks the same
# object the kernel would get.

if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "sparc64" OR NOT KELVANE_BUILD_TESTS)
  return()
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_width sparc64)
  set(_width_flags -m64 -mcmodel=medlow)
else()
  set(_width sparc32)
  set(_width_flags -m32)
endif()
set(_test driver.freestanding.${_width})
set(_driver_dir ${CMAKE_SOURCE_DIR}/driver)

get_property(_sources GLOBAL PROPERTY KELVANE_DRIVER_SOURCES)
if(_sources)
  list(TRANSFORM _sources PREPEND ${_driver_dir}/)
elseif(EXISTS ${_driver_dir})
  file(GLOB _sources CONFIGURE_DEPENDS ${_driver_dir}/*.cpp)
  list(FILTER _sources EXCLUDE REGEX "test[^/]*\\.cpp$")
endif()

if(NOT _sources)
  add_test(NAME ${_test}
    COMMAND sh -c "echo 'skipped: no driver sources in ${_driver_dir}'; exit 77")
  set_tests_properties(${_test} PROPERTIES SKIP_RETURN_CODE 77)
  return()
endif()

set(_flags -std=c++20 -O2 -ffreestanding -fno-exceptions -fno-rtti -nostdlib
           -mno-fpu -fno-pic ${_width_flags} -Wall -Wextra -Wpedantic -Werror
           -I${CMAKE_SOURCE_DIR})
set(_out ${CMAKE_BINARY_DIR}/driver-freestanding)
set(_objects "")
foreach(src IN LISTS _sources)
  get_filename_component(name ${src} NAME_WE)
  set(obj ${_out}/${name}.o)
  add_custom_command(OUTPUT ${obj}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}
    COMMAND ${CMAKE_CXX_COMPILER} ${_flags} -MD -MF ${obj}.d -c ${src} -o ${obj}
    DEPENDS ${src}
    DEPFILE ${obj}.d
    COMMENT "Compiling ${name}.cpp freestanding for ${_width}"
    VERBATIM)
  list(APPEND _objects ${obj})
endforeach()
set(_module ${_out}/quarlet-${_width}.o)
add_custom_command(OUTPUT ${_module}
  COMMAND ${CMAKE_CXX_COMPILER} ${_width_flags} -nostdlib -r -o ${_module} ${_objects}
  DEPENDS ${_objects}
  COMMENT "Linking the freestanding driver object for ${_width}"
  VERBATIM)
add_custom_target(driver_freestanding ALL DEPENDS ${_module})

add_test(NAME ${_test}
  COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/check-driver-symbols.sh
          ${CMAKE_NM} ${_module} ${_driver_dir}/platform-symbols.txt)
