cmake_minimum_required(VERSION 3.25)
# Fails when a C++ file under src/ or tests/ is not formatted by the repository's .clang-format.
# Run by ctest (label "format"): cmake -DSOURCE_DIR=<repo> -DCLANG_FORMAT=<path> -P check_format.cmake
# Fix with: clang-format -i <file>...
file(GLOB_RECURSE files ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.hpp ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.c
     ${SOURCE_DIR}/tests/*.cpp ${SOURCE_DIR}/tests/*.hpp)
list(FILTER files EXCLUDE REGEX "/node_modules/")
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files}
                WORKING_DIRECTORY ${SOURCE_DIR}
                RESULT_VARIABLE status
                ERROR_VARIABLE complaints)
if(NOT status EQUAL 0)
  string(REGEX MATCHALL "[^\n]*: (error|warning): code should be clang-formatted[^\n]*" lines "${complaints}")
  set(unformatted)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ":[0-9]+:[0-9]+: .*" "" file "${line}")
    list(APPEND unformatted ${file})
  endforeach()
  list(REMOVE_DUPLICATES unformatted)
  list(JOIN unformatted "\n  " text)
  message(FATAL_ERROR "Not formatted (run clang-format -i on them):\n  ${text}\n${complaints}")
endif()
list(LENGTH files count)
message(STATUS "${count} files formatted")
