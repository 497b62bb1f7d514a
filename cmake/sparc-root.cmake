# The root folder qemu-user gets with -L in the SPARC configurations
# (KELVANE_SPARC_ROOT, set by the toolchain file): qemu looks every path the
# guest opens up under it first and falls back to the build host's own file.
#
# - KELVANE_SPARC_ROOT_LINKS (NAME=TARGET ...): the library folders, linked
#   to the cross libraries, so that the guest's loader and libraries are
#   SPARC ones and never the host's.
# - etc/ld.so.cache, empty: the host's cache lists x86 libraries.
# - usr/lib/locale/C.utf8: glibc's locale files are in the machine's byte
#   order, and the host's little-endian C.utf8 is refused by a big-endian
#   C library, which then stays in the "C" locale; a program that sets the
#   locale from LC_ALL=C.UTF-8 (and so speaks its message catalogue) needs
#   this big-endian copy, made with localedef --big-endian.
if(NOT KELVANE_SPARC_ROOT)
  return()
endif()

file(MAKE_DIRECTORY ${KELVANE_SPARC_ROOT}/usr/lib/locale ${KELVANE_SPARC_ROOT}/etc)
foreach(link IN LISTS KELVANE_SPARC_ROOT_LINKS)
  string(REPLACE "=" ";" parts ${link})
  list(GET parts 0 name)
  list(GET parts 1 target)
  if(NOT IS_SYMLINK ${KELVANE_SPARC_ROOT}/${name})
    file(CREATE_LINK ${target} ${KELVANE_SPARC_ROOT}/${name} SYMBOLIC)
  endif()
endforeach()
file(TOUCH ${KELVANE_SPARC_ROOT}/etc/ld.so.cache)

set(_locale ${KELVANE_SPARC_ROOT}/usr/lib/locale/C.utf8)
if(NOT EXISTS ${_locale}/LC_CTYPE)
  find_program(KELVANE_LOCALEDEF localedef)
  if(KELVANE_LOCALEDEF AND EXISTS /usr/share/i18n/locales/C)
    execute_process(
      COMMAND ${KELVANE_LOCALEDEF} --big-endian --no-archive -i C -f UTF-8 ${_locale}
      RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      message(WARNING "localedef could not make the guest's C.UTF-8 locale:\n${_err}")
    endif()
  else()
    message(WARNING "No localedef or /usr/share/i18n (Debian package locales): "
                    "programs under qemu cannot set the C.UTF-8 locale")
  endif()
endif()
unset(_locale)
