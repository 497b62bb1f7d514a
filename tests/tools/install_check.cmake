# Installs the build at BUILD_DIR into PREFIX (emptied first; BINDIR and
# MANDIR are the build's GNU install folders) and checks that every file an
# operator needs is there; then runs the installed front end (under EMULATOR
# in a cross build) to list the examples it carries.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()

set(wanted
  ${BINDIR}/kelvane-flash-update
  ${BINDIR}/kelvane-sim
  ${MANDIR}/man1/kelvane-flash-update.1
  ${MANDIR}/man1/kelvane-sim.1)
foreach(f IN LISTS wanted)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "cmake --install did not install ${f}")
  endif()
endforeach()
foreach(f ${BINDIR}/kelvane-flash-update ${BINDIR}/kelvane-sim)
  file(READ ${PREFIX}/${f} head LIMIT 4 HEX)
  if(NOT head STREQUAL "7f454c46")
    message(FATAL_ERROR "${f} is not an executable")
  endif()
endforeach()

# The examples are compiled in: the installed tool needs no source tree.
execute_process(COMMAND ${EMULATOR} ${PREFIX}/${BINDIR}/kelvane-sim examples
                WORKING_DIRECTORY ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "(^|\n)default +The default machine\n")
  message(FATAL_ERROR "the installed kelvane-sim examples failed (${rc}):\n${out}${err}")
endif()
