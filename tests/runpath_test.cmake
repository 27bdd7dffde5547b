# A program meant for a panel carries no run path: with one into the build
# machine's folders (its Qt 4.8 build) it would load that Qt under
# `qemu-arm -L ROOT` from a root that has none, and seem to work.
#
#   cmake -DREADELF=arm-linux-gnueabi-readelf -DPROGRAM=minimal_host -P runpath_test.cmake
cmake_minimum_required(VERSION 3.16)

execute_process(COMMAND "${READELF}" -d "${PROGRAM}" OUTPUT_VARIABLE dynamic
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT dynamic MATCHES "\\(NEEDED\\)")
  message(FATAL_ERROR "${READELF} -d ${PROGRAM} failed or shows no needed library:\n${dynamic}")
endif()
string(REGEX MATCHALL "\\((RUNPATH|RPATH)\\)[^\n]*" paths "${dynamic}")
if(paths)
  string(REPLACE ";" "\n" paths "${paths}")
  message(FATAL_ERROR "${PROGRAM} carries a run path:\n${paths}")
endif()
message(STATUS "${PROGRAM}: no RUNPATH or RPATH")
