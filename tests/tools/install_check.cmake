# Installs the build at BUILD_DIR into PREFIX (emptied first; BINDIR, SBINDIR
# and MANDIR are the build's GNU install folders) and checks that every file
# an operator needs is there, and that the installed program binds
# INSTALLED_LOCALEDIR, never the build tree's BUILD_LOCALEDIR; then runs the
# installed front end (under EMULATOR in a cross build) to list the examples
# it carries.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()

set(wanted
  ${SBINDIR}/kelvane-flash-update
  ${SBINDIR}/kelvane-prom
  ${BINDIR}/kelvane-sim
  ${BINDIR}/kelvane-mkimage
  ${MANDIR}/man8/kelvane-flash-update.8.gz
  ${MANDIR}/man8/kelvane-prom.8.gz
  ${MANDIR}/man1/kelvane-sim.1.gz
  ${MANDIR}/man1/kelvane-mkimage.1.gz
  share/bash-completion/completions/kelvane-sim)
foreach(f IN LISTS wanted)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "cmake --install did not install ${f}")
  endif()
endforeach()
foreach(f ${SBINDIR}/kelvane-flash-update ${SBINDIR}/kelvane-prom ${BINDIR}/kelvane-sim ${BINDIR}/kelvane-mkimage)
  file(READ ${PREFIX}/${f} head LIMIT 4 HEX)
  if(NOT head STREQUAL "7f454c46")
    message(FATAL_ERROR "${f} is not an executable")
  endif()
endforeach()

# The folder each program binds is a string in it: the installed one, and the
# build tree's nowhere. A string is taken by its end: printable bytes of
# another constant that lie just before it join it in file(STRINGS).
foreach(program kelvane-flash-update kelvane-prom)
  file(STRINGS ${PREFIX}/${SBINDIR}/${program} found REGEX "(${INSTALLED_LOCALEDIR}|${BUILD_LOCALEDIR})$")
  list(TRANSFORM found REPLACE "^.*(${INSTALLED_LOCALEDIR}|${BUILD_LOCALEDIR})$" "\\1" OUTPUT_VARIABLE bound)
  if(NOT bound STREQUAL INSTALLED_LOCALEDIR)
    message(FATAL_ERROR "the installed ${program} binds \"${bound}\", not ${INSTALLED_LOCALEDIR} alone")
  endif()
endforeach()

# The examples are compiled in: the installed tool needs no source tree.
execute_process(COMMAND ${EMULATOR} ${PREFIX}/${BINDIR}/kelvane-sim examples
                WORKING_DIRECTORY ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "(^|\n)default +The default machine\n")
  message(FATAL_ERROR "the installed kelvane-sim examples failed (${rc}):\n${out}${err}")
endif()
