# Runs the program with the German catalogue on a one-board machine and
# compares its standard output byte for byte with the expected transcript.
# -D: PROGRAM, EMULATOR (;-list, may be empty), MACHINE, ANSWERS, EXPECTED,
# STATUS, and ARGS (;-list, may be empty: the program's arguments).
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 LANGUAGE=de KELVANE_MACHINE=${MACHINE}
          ${EMULATOR} ${PROGRAM} ${ARGS}
  INPUT_FILE ${ANSWERS}
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE status)
file(READ ${EXPECTED} expected)
if(NOT status EQUAL STATUS)
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}; stderr:\n${err}")
endif()
if(NOT out STREQUAL expected)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/actual-de.txt "${out}")
  message(FATAL_ERROR "the German transcript differs; see ${CMAKE_CURRENT_BINARY_DIR}/actual-de.txt")
endif()
