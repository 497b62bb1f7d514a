# The symbol tests of the driver:
#   driver.module.sparc64, driver.module.sparc32   the kernel modules as the
#       server's kernels load them (driver/CMakeLists.txt): an ELF header of
#       the kernel's machine (64-bit: EM_SPARCV9 marked TSO; 32-bit: plain
#       EM_SPARC, no V8+ marks), the three module entries, no C++ name,
#       the undefined symbols (weak ones too) exactly the driver's list in
#       docs/target-interfaces.md, only the relocation types the kernel's
#       module loader takes, no floating-point unit;
#   driver.module.refuses.*   the same check on a module doctored in one
#       way (driver/CMakeLists.txt): built without the kernel's memory model
#       (sparc64-rmo) or instruction set (sparc32-v8plus), for another code
#       model (sparc64-medany), with a function in floating-point registers
#       (sparc64-fpu) or a weak undefined name (sparc32-weak): it must
#       refuse each, naming the fault;
#   driver.bound   the object the simulated server loads: every kernel name
#       bound by the symbol map, which the build makes from the names
#       platform/ddi.h and platform/promif.h declare (driver/CMakeLists.txt).
# In every configuration that has the SPARC cross compiler (the modules) and
# in every simulator configuration (the bound object).
if(NOT KELVANE_BUILD_TESTS)
  return()
endif()

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "sparc64")
  set(_sparc_nm ${CMAKE_NM})
  set(_sparc_readelf ${CMAKE_READELF})
  set(_sparc_objdump ${CMAKE_OBJDUMP})
else()
  find_program(KELVANE_SPARC_NM sparc64-linux-gnu-nm)
  find_program(KELVANE_SPARC_READELF sparc64-linux-gnu-readelf)
  find_program(KELVANE_SPARC_OBJDUMP sparc64-linux-gnu-objdump)
  set(_sparc_nm ${KELVANE_SPARC_NM})
  set(_sparc_readelf ${KELVANE_SPARC_READELF})
  set(_sparc_objdump ${KELVANE_SPARC_OBJDUMP})
endif()
# Each test: its name, the module it checks, the kernel width it must suit,
# and for a module that must be refused the fault the check must name.
set(_module_checks
    "driver.module.sparc64|sparc64|sparc64|"
    "driver.module.sparc32|sparc32|sparc32|"
    "driver.module.refuses.sparc64-rmo|sparc64-rmo|sparc64|memory model 2 \\(RMO\\), not 0 \\(TSO\\)"
    "driver.module.refuses.sparc32-v8plus|sparc32-v8plus|sparc32|e_machine 18 \\(EM_SPARC32PLUS\\), not 2"
    "driver.module.refuses.sparc64-medany|sparc64-medany|sparc64|relocation type not in a 64-bit kernel module's list: R_SPARC_HH22 \\(the medium/anywhere code model"
    "driver.module.refuses.sparc64-fpu|sparc64-fpu|sparc64|floating-point unit used, which kernel code must not: [0-9]+ instructions, the first in doctored_scale"
    "driver.module.refuses.sparc32-weak|sparc32-weak|sparc32|undefined, not in the driver's list: memcpy \\(nm type w\\)")
foreach(check IN LISTS _module_checks)
  string(REPLACE "|" ";" check "${check}")
  list(GET check 0 name)
  list(GET check 1 build)
  list(GET check 2 width)
  list(GET check 3 fault)
  get_property(_module GLOBAL PROPERTY KELVANE_KERNEL_MODULE_${build})
  if(_module AND _sparc_nm AND _sparc_readelf AND _sparc_objdump)
    add_test(NAME ${name}
      COMMAND ${CMAKE_COMMAND} -DMODE=module -DWIDTH=${width} -DNM=${_sparc_nm} -DREADELF=${_sparc_readelf}
              -DOBJDUMP=${_sparc_objdump} -DOBJECT=${_module}
              -DLIST=${CMAKE_SOURCE_DIR}/docs/target-interfaces.md -P ${CMAKE_SOURCE_DIR}/cmake/check_symbols.cmake)
    if(fault)
      # Passes on that fault's message only: a refusal that misses it fails.
      set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${fault}")
    endif()
  else()
    add_test(NAME ${name} COMMAND sh -c "echo 'skipped: no SPARC cross compiler (g++-12-sparc64-linux-gnu)'; exit 77")
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endforeach()

get_property(_bound GLOBAL PROPERTY KELVANE_DRIVER_OBJECT)
if(_bound)
  add_test(NAME driver.bound
    COMMAND ${CMAKE_COMMAND} -DMODE=bound -DNM=${CMAKE_NM} -DOBJECT=${_bound}
            -DHEADER=${CMAKE_SOURCE_DIR}/platform/ddi.h
            "-DALLOW=^(__asan|__ubsan|__sanitizer|__odr_asan|_GLOBAL_OFFSET_TABLE_$)"
            -P ${CMAKE_SOURCE_DIR}/cmake/check_symbols.cmake)
endif()
