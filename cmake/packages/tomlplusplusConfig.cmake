# find_package(tomlplusplus) in every configuration lands here
# (cmake/thirdparty.cmake points tomlplusplus_DIR at this folder): the
# library it builds for this configuration, not Debian's x86-64 shared one.
if(NOT TARGET tomlplusplus::tomlplusplus)
  message(FATAL_ERROR "tomlplusplus::tomlplusplus is defined by cmake/thirdparty.cmake; /usr/include/toml++ is missing")
endif()
set(tomlplusplus_VERSION 3.3.0)
