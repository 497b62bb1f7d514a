# Builds the Debian package with scripts/build-deb.sh in WORK/build and checks
# it; then installs the same build into a fresh prefix, moves the build tree
# away and runs the installed program in German on the catalogue test's
# machine (CATALOGUE_TESTS: one-board.toml, answers.txt, expected-de.txt).
# -D: SOURCE_DIR, WORK, VERSION, CATALOGUE_TESTS.
foreach(tool dpkg-deb dpkg-shlibdeps lintian)
  find_program(found_${tool} ${tool})
  if(NOT found_${tool})
    message("skipped: ${tool} is not installed (scripts/ensure-packages.sh package)")
    cmake_language(EXIT 77)
  endif()
endforeach()

set(build ${WORK}/build)
set(prefix ${WORK}/prefix)
set(away ${WORK}/build-moved-away)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "${line} failed (${rc}):\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()
# A run cut short before it moved the build back leaves it away.
if(EXISTS ${away} AND NOT EXISTS ${build})
  file(RENAME ${away} ${build})
endif()

# ---- The package ----------------------------------------------------------
run(${SOURCE_DIR}/scripts/build-deb.sh ${build} -DCMAKE_BUILD_TYPE=)
string(STRIP "${out}" deb)
if(NOT deb MATCHES "/kelvane-flash-update_${VERSION}_[a-z0-9]+\\.deb$")
  message(FATAL_ERROR "build-deb.sh gave \"${deb}\", not kelvane-flash-update_${VERSION}_ARCH.deb")
endif()

# Control fields: the project's version, the admin section, the libraries.
foreach(field Package=kelvane-flash-update Version=${VERSION} Section=admin)
  string(REPLACE "=" ";" pair ${field})
  list(GET pair 0 name)
  list(GET pair 1 want)
  run(dpkg-deb --field ${deb} ${name})
  string(STRIP "${out}" got)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "the package's ${name} is \"${got}\", not \"${want}\"")
  endif()
endforeach()
run(dpkg-deb --field ${deb} Depends)
if(NOT out MATCHES "libc6 \\(>= [0-9.]+\\)")
  message(FATAL_ERROR "the package depends on \"${out}\", without libc6")
endif()

# Contents: each file in its place, owned by root, with its mode; nothing
# outside the folders a package of this kind may fill.
run(dpkg-deb --contents ${deb})
set(listing "${out}")
set(wanted
  "-rwxr-xr-x ./usr/sbin/kelvane-flash-update"
  "-rwxr-xr-x ./usr/sbin/kelvane-prom"
  "-rwxr-xr-x ./usr/bin/kelvane-sim"
  "-rwxr-xr-x ./usr/bin/kelvane-mkimage"
  "-rw-r--r-- ./usr/share/man/man8/kelvane-flash-update.8.gz"
  "-rw-r--r-- ./usr/share/man/man8/kelvane-prom.8.gz"
  "-rw-r--r-- ./usr/share/man/man1/kelvane-sim.1.gz"
  "-rw-r--r-- ./usr/share/man/man1/kelvane-mkimage.1.gz"
  "-rw-r--r-- ./usr/share/bash-completion/completions/kelvane-sim"
  "-rw-r--r-- ./usr/share/locale/de/LC_MESSAGES/VORQ_UXFL_SRVR.mo"
  "-rw-r--r-- ./usr/share/doc/kelvane-flash-update/copyright"
  "-rw-r--r-- ./usr/share/doc/kelvane-flash-update/changelog.gz")
foreach(entry IN LISTS wanted)
  string(REPLACE " " ";" parts "${entry}")
  list(GET parts 0 mode)
  list(GET parts 1 path)
  string(REPLACE "." "\\." path_re "${path}")
  string(REPLACE "+" "\\+" path_re "${path_re}")
  if(NOT listing MATCHES "(^|\n)${mode} root/root +[0-9]+ [-0-9]+ [:0-9]+ ${path_re}\n")
    message(FATAL_ERROR "the package has no ${path} of mode ${mode} owned by root:\n${listing}")
  endif()
endforeach()
string(REGEX REPLACE "(^|\n)[^\n]* \\./" "\\1" paths "${listing}")
string(REPLACE "\n" ";" paths "${paths}")
foreach(path IN LISTS paths)
  if(NOT path MATCHES "^(|usr/|usr/(bin|sbin)/[^/]*|usr/share/(doc/)?|usr/share/(doc/kelvane-flash-update|locale|man|bash-completion)/.*)$")
    message(FATAL_ERROR "the package holds ${path}, outside its folders")
  endif()
endforeach()

# The pages carry the project's version; the program binds /usr/share/locale.
file(REMOVE_RECURSE ${WORK}/root)
run(dpkg-deb --extract ${deb} ${WORK}/root)
foreach(page man8/kelvane-flash-update.8 man8/kelvane-prom.8 man1/kelvane-sim.1 man1/kelvane-mkimage.1)
  run(gzip -dc ${WORK}/root/usr/share/man/${page}.gz)
  if(NOT out MATCHES "\n\\.TH [^\n]* \"kelvane-flash-update ${VERSION}\"")
    message(FATAL_ERROR "${page}'s title line does not carry the version ${VERSION}")
  endif()
endforeach()
foreach(program kelvane-flash-update kelvane-prom)
  file(STRINGS ${WORK}/root/usr/sbin/${program} bound REGEX "^/.*/locale$")
  if(NOT bound STREQUAL "/usr/share/locale")
    message(FATAL_ERROR "the packaged ${program} binds \"${bound}\", not /usr/share/locale")
  endif()
endforeach()

# lintian's errors and warnings fail; its notes (I:) and pedantic tags do not.
execute_process(COMMAND lintian --fail-on error,warning ${deb} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lintian (${rc}):\n${out}${err}")
endif()

# ---- The same build installed into a fresh prefix ---------------------------
file(REMOVE_RECURSE ${prefix})
run(${CMAKE_COMMAND} -DCMAKE_INSTALL_PREFIX=${prefix} ${build})
run(${CMAKE_COMMAND} --build ${build})
run(${CMAKE_COMMAND} --install ${build})
file(RENAME ${build} ${away})
execute_process(
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=${prefix}/sbin/kelvane-flash-update -DEMULATOR=
          -DMACHINE=${CATALOGUE_TESTS}/one-board.toml -DANSWERS=${CATALOGUE_TESTS}/answers.txt
          -DEXPECTED=${CATALOGUE_TESTS}/expected-de.txt -DSTATUS=25 -P ${CATALOGUE_TESTS}/run.cmake
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
execute_process(
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=${prefix}/sbin/kelvane-prom -DARGS=list -DEMULATOR=
          -DMACHINE=${CATALOGUE_TESTS}/one-board.toml -DANSWERS=/dev/null
          -DEXPECTED=${CATALOGUE_TESTS}/expected-prom-de.txt -DSTATUS=0 -P ${CATALOGUE_TESTS}/run.cmake
  RESULT_VARIABLE prom_rc OUTPUT_VARIABLE prom_out ERROR_VARIABLE prom_err)
file(RENAME ${away} ${build})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed program, its build tree away, is not the German dialogue:\n${out}${err}")
endif()
if(NOT prom_rc EQUAL 0)
  message(FATAL_ERROR "the installed kelvane-prom, its build tree away, does not list in German:\n${prom_out}${prom_err}")
endif()
