# The driver alone, as the server's kernels would load it: the driver sources
# compiled freestanding for SPARC, 64-bit and 32-bit, each width linked into
# one relocatable object, and a test per width (driver.freestanding.sparc64,
# driver.freestanding.sparc32) that fails on any undefined symbol outside the
# platform layer's kernel interface (cmake/check_undefined.cmake).
#
# The flags are the kernel's, never this configuration's CMAKE_CXX_FLAGS, so a
# sanitizer build checks the same objects the kernel would get: not
# position-independent (kernel modules are not, and a GOT reference would be
# one more symbol the kernel lacks), no FPU (the kernel does not save its
# state), and for 64-bit the code model of the kernel's own address range.
#
# Runs in every configuration that has the SPARC cross compiler. The sources
# are driver/*.cpp, unless driver/CMakeLists.txt names them with
#   set_property(GLOBAL PROPERTY KELVANE_DRIVER_SOURCES a.cpp b.cpp ...)
# (paths relative to driver/). Without driver sources the tests are skipped.

if(NOT KELVANE_BUILD_TESTS)
  return()
endif()

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "sparc64")
  set(_cxx ${CMAKE_CXX_COMPILER})
  set(_nm ${CMAKE_NM})
else()
  find_program(KELVANE_SPARC_CXX sparc64-linux-gnu-g++-12)
  find_program(KELVANE_SPARC_NM sparc64-linux-gnu-nm)
  set(_cxx ${KELVANE_SPARC_CXX})
  set(_nm ${KELVANE_SPARC_NM})
endif()
if(NOT _cxx OR NOT _nm)
  message(STATUS "No SPARC cross compiler: the freestanding driver is not checked")
  return()
endif()

set(_driver_dir ${CMAKE_SOURCE_DIR}/driver)
get_property(_sources GLOBAL PROPERTY KELVANE_DRIVER_SOURCES)
if(_sources)
  list(TRANSFORM _sources PREPEND ${_driver_dir}/)
elseif(EXISTS ${_driver_dir})
  file(GLOB _sources CONFIGURE_DEPENDS ${_driver_dir}/*.cpp)
endif()

set(_out ${CMAKE_BINARY_DIR}/driver-freestanding)
set(_modules "")
foreach(_width sparc64 sparc32)
  set(_test driver.freestanding.${_width})
  if(NOT _sources)
    add_test(NAME ${_test}
      COMMAND sh -c "echo 'skipped: no driver sources in ${_driver_dir}'; exit 77")
    set_tests_properties(${_test} PROPERTIES SKIP_RETURN_CODE 77)
    continue()
  endif()
  if(_width STREQUAL "sparc64")
    set(_width_flags -m64 -mcmodel=medlow)
  else()
    set(_width_flags -m32)
  endif()
  set(_flags -std=c++20 -O2 -ffreestanding -fno-exceptions -fno-rtti -nostdinc++
             -nostdlib -mno-fpu -fno-pic ${_width_flags}
             -Wall -Wextra -Wpedantic -Werror -I${CMAKE_SOURCE_DIR})
  set(_objects "")
  foreach(src IN LISTS _sources)
    get_filename_component(name ${src} NAME_WE)
    set(obj ${_out}/${_width}/${name}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}/${_width}
      COMMAND ${_cxx} ${_flags} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "Compiling driver/${name}.cpp freestanding for ${_width}"
      VERBATIM)
    list(APPEND _objects ${obj})
  endforeach()
  set(_module ${_out}/quarlet-${_width}.o)
  add_custom_command(OUTPUT ${_module}
    COMMAND ${_cxx} ${_width_flags} -nostdlib -r -o ${_module} ${_objects}
    DEPENDS ${_objects}
    COMMENT "Linking the freestanding driver object for ${_width}"
    VERBATIM)
  list(APPEND _modules ${_module})
  add_test(NAME ${_test}
    COMMAND ${CMAKE_COMMAND} -DNM=${_nm} -DOBJECTS=${_module}
            -P ${CMAKE_SOURCE_DIR}/cmake/check_undefined.cmake)
endforeach()
if(_modules)
  add_custom_target(driver_freestanding ALL DEPENDS ${_modules})
endif()
