cmake_policy(VERSION 3.25)
# The interface lists of docs/target-interfaces.md (LIST), as the symbol and
# object checks read them: the first column of the tables under a heading,
# one `name` a row.

# names_under(HEADING OUT): the backticked first-column names of HEADING's tables.
function(names_under heading out)
  file(STRINGS ${LIST} lines)
  set(inside FALSE)
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ")
      if(line STREQUAL "## ${heading}")
        set(inside TRUE)
      else()
        set(inside FALSE)
      endif()
    elseif(inside AND line MATCHES "^\\| *`([^`]+)`")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "${LIST} lists nothing under \"## ${heading}\"")
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
