# Link-time optimisation for the optimised builds (Release, RelWithDebInfo),
# where the compiler supports it: every flash access goes from the program's
# chip routines through the accessors and the simulator's MMU to the chip
# model, each in its own file, and only LTO lets those calls be inlined. Off
# under the sanitizers, which gain nothing from it and link slower.
option(KELVANE_LTO "Link-time optimisation in optimised builds" ON)
if(KELVANE_LTO AND NOT KELVANE_SANITIZE AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
  include(CheckIPOSupported)
  check_ipo_supported(RESULT kelvane_ipo OUTPUT kelvane_ipo_output LANGUAGES CXX)
  if(kelvane_ipo)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
  else()
    message(STATUS "LTO not supported here: ${kelvane_ipo_output}")
  endif()
endif()
