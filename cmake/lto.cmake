# Link-time optimisation where it helps: the executables that run board
# updates (the program, kelvane-bench) in the optimised builds
# (Release, RelWithDebInfo). Every flash access goes from the program's chip
# routines through the accessors and the simulator's MMU to the chip model,
# each in its own file; only LTO lets those calls be inlined. The objects
# they share with the test executables are fat (machine code beside the
# intermediate code), so the tests link them as plain objects and pay no
# link-time optimisation for each of their many executables. Off under the
# sanitizers, which gain nothing from it, and in the target builds, whose
# program has no simulator to inline and whose objects are checked symbol by
# symbol as the compiler made them.
option(KELVANE_LTO "Link-time optimisation of the update executables in optimised builds" ON)
set(KELVANE_LTO_ACTIVE OFF)
if(KELVANE_LTO AND NOT KELVANE_SANITIZE AND NOT KELVANE_TARGET AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
  include(CheckIPOSupported)
  check_ipo_supported(RESULT kelvane_ipo OUTPUT kelvane_ipo_output LANGUAGES CXX)
  if(kelvane_ipo)
    set(KELVANE_LTO_ACTIVE ON)
  else()
    message(STATUS "LTO not supported here: ${kelvane_ipo_output}")
  endif()
endif()

# GCC's linker plugin optimises at link time whenever the objects hold
# intermediate code, -flto given or not; so every other executable links
# with -fno-lto and takes the fat objects' machine code (an LTO link of the
# simulator costs ~25 s, a plain one under 1 s).
if(KELVANE_LTO_ACTIVE)
  add_link_options("$<$<NOT:$<BOOL:$<TARGET_PROPERTY:INTERPROCEDURAL_OPTIMIZATION>>>:-fno-lto>")
endif()

# Objects that the update executables link with LTO and the tests without.
function(kelvane_lto_objects target)
  if(KELVANE_LTO_ACTIVE)
    target_compile_options(${target} PRIVATE -flto=auto -ffat-lto-objects)
  endif()
endfunction()

# An update executable, linked with LTO over all its objects.
function(kelvane_lto_link target)
  if(KELVANE_LTO_ACTIVE)
    set_property(TARGET ${target} PROPERTY INTERPROCEDURAL_OPTIMIZATION ON)
  endif()
endfunction()
