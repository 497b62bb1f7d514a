# cmake -DCASE=missing|size|condition -DSOURCE_DIR=... -DWORK_DIR=... -DMKIMAGE=...
#       -DGENERATOR=... -DCXX=... -P reject.cmake
# Writes six good images into a folder, breaks one as CASE says, and requires
# the configure or build of the images with that folder to fail with a
# message naming the file and the fault.
file(REMOVE_RECURSE ${WORK_DIR})
set(dir ${WORK_DIR}/images)
file(MAKE_DIRECTORY ${dir})
foreach(type cpu dual-kort qpt-kort dual-pci dual-kort-mivo+ qpt-kort-mivo+)
  execute_process(COMMAND ${MKIMAGE} --type ${type} --output ${dir}/${type}.img
                          --version1 3.2.9 --length1 64 --length2 64
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not write ${type}.img")
  endif()
endforeach()

if(CASE STREQUAL "missing")
  file(REMOVE ${dir}/dual-pci.img)
  set(expected "Carried image ${dir}/dual-pci.img: missing")
elseif(CASE STREQUAL "size")
  file(WRITE ${dir}/qpt-kort.img "short")
  set(expected "Carried image ${dir}/qpt-kort.img: size: 5 bytes, not 524288")
elseif(CASE STREQUAL "condition")
  execute_process(COMMAND ${MKIMAGE} --type cpu --output ${dir}/cpu.img --version1 3.2.8)
  set(expected "${dir}/cpu.img (cpu): condition 4: the CPU firmware's first section is at version 3.2.8, below 3.2.9")
else()
  message(FATAL_ERROR "unknown case ${CASE}")
endif()

# The checker is the kelvane-mkimage already built (KELVANE_MKIMAGE), so the
# fresh tree builds the images and nothing else.
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
          -DCMAKE_CXX_COMPILER=${CXX} -DKELVANE_BUILD_TESTS=OFF -DKELVANE_IMAGE_DIR=${dir}
          -DKELVANE_MKIMAGE=${MKIMAGE}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build --target kelvane_images -j 4
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
endif()
if(rc EQUAL 0)
  message(FATAL_ERROR "the ${CASE} case was accepted")
endif()
# CMake wraps long messages: compare with every run of blanks made one blank.
string(REGEX REPLACE "[ \t\r\n]+" " " said "${out}${err}")
string(FIND "${said}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "expected \"${expected}\" in:\n${out}${err}")
endif()
message(STATUS "rejected as expected: ${expected}")
file(REMOVE_RECURSE ${WORK_DIR})
