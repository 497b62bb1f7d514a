# Read by cpack: a package is made only of a build for the prefix /usr.
if(NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "this build installs into ${CPACK_PACKAGING_INSTALL_PREFIX}, and its program binds the "
                      "catalogues there; build the package with the preset \"package\" (prefix /usr)")
endif()
