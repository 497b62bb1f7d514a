# find_package(CLI11) in every configuration lands here (cmake/thirdparty.cmake
# points CLI11_DIR at this folder): the header-only target it defines.
if(NOT TARGET CLI11::CLI11)
  message(FATAL_ERROR "CLI11::CLI11 is defined by cmake/thirdparty.cmake; /usr/include/CLI is missing")
endif()
set(CLI11_VERSION 2.1.2)
