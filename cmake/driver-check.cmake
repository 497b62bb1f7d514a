# The symbol tests of the driver:
#   driver.module.sparc64, driver.module.sparc32   the kernel modules as the
#       server's kernels load them (driver/CMakeLists.txt): the three module
#       entries, no C++ name, nothing undefined outside the driver's list in
#       docs/target-interfaces.md;
#   driver.bound   the object the simulated server loads: every kernel name
#       bound by the symbol map sim/driver.syms.
# In every configuration that has the SPARC cross compiler (the modules) and
# in every simulator configuration (the bound object).
if(NOT KELVANE_BUILD_TESTS)
  return()
endif()

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "sparc64")
  set(_sparc_nm ${CMAKE_NM})
else()
  find_program(KELVANE_SPARC_NM sparc64-linux-gnu-nm)
  set(_sparc_nm ${KELVANE_SPARC_NM})
endif()
foreach(width sparc64 sparc32)
  get_property(_module GLOBAL PROPERTY KELVANE_KERNEL_MODULE_${width})
  if(_module AND _sparc_nm)
    add_test(NAME driver.module.${width}
      COMMAND ${CMAKE_COMMAND} -DMODE=module -DNM=${_sparc_nm} -DOBJECT=${_module}
              -DLIST=${CMAKE_SOURCE_DIR}/docs/target-interfaces.md -P ${CMAKE_SOURCE_DIR}/cmake/check_symbols.cmake)
  else()
    add_test(NAME driver.module.${width}
      COMMAND sh -c "echo 'skipped: no SPARC cross compiler (g++-12-sparc64-linux-gnu)'; exit 77")
    set_tests_properties(driver.module.${width} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endforeach()

get_property(_bound GLOBAL PROPERTY KELVANE_DRIVER_OBJECT)
if(_bound)
  add_test(NAME driver.bound
    COMMAND ${CMAKE_COMMAND} -DMODE=bound -DNM=${CMAKE_NM} -DOBJECT=${_bound}
            "-DALLOW=^(__asan|__ubsan|__sanitizer|__odr_asan|_GLOBAL_OFFSET_TABLE_$)"
            -P ${CMAKE_SOURCE_DIR}/cmake/check_symbols.cmake)
endif()
