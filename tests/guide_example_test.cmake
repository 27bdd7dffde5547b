# Runs the worked example of the integrator's guide with the frames of the
# session the guide shows, and fails unless the program's output is the
# guide's, character for character. Every C++ block that the guide quotes must
# also stand, unchanged, in the example's source. So the guide cannot drift
# from the example, nor the example from the library; and every link of the
# guide to a section, of itself or of another file, must name a heading there.
#
#   cmake -DPROGRAM=minimal_host -DLIBRARY=libmodbus_ascii_slave.so.1
#         -DGUIDE=docs/integrating.md -DSOURCE=examples/minimal_host/main.cpp
#         [-DEMULATOR=qemu-arm|-L|/] -P guide_example_test.cmake
#
# EMULATOR is a command prefix with "|" between its words (the build's
# CMAKE_CROSSCOMPILING_EMULATOR: qemu-arm, or valgrind).
cmake_minimum_required(VERSION 3.16)

foreach(var PROGRAM LIBRARY GUIDE SOURCE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "guide_example_test: ${var} is not set")
  endif()
endforeach()

file(READ "${GUIDE}" guide)
file(READ "${SOURCE}" source)

# The session: a text block whose first line is the command.
string(REGEX MATCH "```text\n\\$ \\./minimal_host ([^\n]*)\n([^`]*)```" session "${guide}")
if(NOT session)
  message(FATAL_ERROR "${GUIDE} shows no session of the form\n"
    "```text\n$ ./minimal_host LIBRARY FRAME...\n<output>```")
endif()
set(expected "${CMAKE_MATCH_2}")
separate_arguments(arguments UNIX_COMMAND "${CMAKE_MATCH_1}")
list(POP_FRONT arguments shown_library)
if(NOT arguments)
  message(FATAL_ERROR "the guide's session feeds no frame")
endif()

set(emulator "")
if(EMULATOR)
  string(REPLACE "|" ";" emulator "${EMULATOR}")
endif()
execute_process(COMMAND ${emulator} "${PROGRAM}" "${LIBRARY}" ${arguments}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "minimal_host ended with ${status}\n${errors}${output}")
endif()
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "minimal_host's output differs from the guide's session.\n"
    "--- the guide shows:\n${expected}--- the program printed:\n${output}${errors}")
endif()

# The quoted code. (Found by position, not as a regex list: C++ is full of
# the semicolons that separate CMake's list items.)
set(rest "${guide}")
set(count 0)
while(TRUE)
  string(FIND "${rest}" "```cpp\n" start)
  if(start EQUAL -1)
    break()
  endif()
  math(EXPR start "${start} + 7")
  string(SUBSTRING "${rest}" ${start} -1 rest)
  string(FIND "${rest}" "```" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${GUIDE}: a C++ block is not closed")
  endif()
  string(SUBSTRING "${rest}" 0 ${end} code)
  string(SUBSTRING "${rest}" ${end} -1 rest)
  string(FIND "${source}" "${code}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the guide quotes code that ${SOURCE} does not hold:\n${code}")
  endif()
  math(EXPR count "${count} + 1")
endwhile()
if(count EQUAL 0)
  message(FATAL_ERROR "${GUIDE} quotes no code of the example")
endif()
# The links to sections: "(#anchor)" or "(file.md#anchor)", the anchor made
# from a heading as Markdown renderers make it (lower case, punctuation
# dropped, spaces as hyphens).
function(markdown_anchors file out)
  file(STRINGS "${file}" lines REGEX "^(#|```)")
  set(anchors "")
  set(in_code FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^```")
      if(in_code)
        set(in_code FALSE)
      else()
        set(in_code TRUE)
      endif()
    elseif(NOT in_code AND line MATCHES "^#+ +(.*)$")
      string(TOLOWER "${CMAKE_MATCH_1}" anchor)
      string(REGEX REPLACE "[^a-z0-9 _-]" "" anchor "${anchor}")
      string(REPLACE " " "-" anchor "${anchor}")
      list(APPEND anchors "${anchor}")
    endif()
  endforeach()
  set(${out} "${anchors}" PARENT_SCOPE)
endfunction()

get_filename_component(guide_dir "${GUIDE}" DIRECTORY)
string(REGEX MATCHALL "\\(([^ ()#]*\\.md)?#[a-z0-9_-]+\\)" links "${guide}")
set(link_count 0)
foreach(link IN LISTS links)
  string(REGEX MATCH "^\\(([^#]*)#(.*)\\)$" parts "${link}")
  set(target "${GUIDE}")
  if(CMAKE_MATCH_1)
    get_filename_component(target "${guide_dir}/${CMAKE_MATCH_1}" ABSOLUTE)
  endif()
  set(anchor "${CMAKE_MATCH_2}")
  markdown_anchors("${target}" anchors)
  if(NOT anchor IN_LIST anchors)
    message(FATAL_ERROR "the guide links to ${link}: ${target} has no such section")
  endif()
  math(EXPR link_count "${link_count} + 1")
endforeach()

message(STATUS "minimal_host printed the guide's session; the guide's ${count} excerpts stand in ${SOURCE}; its ${link_count} section links resolve")
