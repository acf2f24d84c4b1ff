cmake_minimum_required(VERSION 3.20)
# Compiles fixtures/listed_rows.cpp once per case: the listed rows must build, and each wrong use
# must fail with its own complaint (so a fixture broken for another reason does not pass).
# Run with -DCXX=<compiler> -DSOURCE_DIR=<repository>.
set(fixture ${CMAKE_CURRENT_LIST_DIR}/fixtures/listed_rows.cpp)
set(cases
    "LISTED_ROWS|"
    "UNLISTED_CODE|error code missing from kErrorList"
    "UNLISTED_PAIR|code and message are not a row of kErrorList"
    "ROW_NOT_NAMED|the code has several rows in kErrorList"
    "STEP_AS_PLAIN|this row of kErrorList is built another way"
    "FAMILY_AS_PLAIN|this row of kErrorList is built another way"
    "PLAIN_AS_FAMILY|this row of kErrorList is built another way"
    "SERVICE_CODE_BUILT|this row of kErrorList is built another way"
    "CODE_AND_MESSAGE_BY_HAND|no matching function")
set(failures 0)
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(LENGTH parts count)
  set(expected "")
  if(count GREATER 1)
    list(GET parts 1 expected)
  endif()
  execute_process(COMMAND ${CXX} -std=c++23 -fsyntax-only -D${name} -I${SOURCE_DIR}/src ${fixture}
                  RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      message(SEND_ERROR "${name}: should compile:\n${errors}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(result EQUAL 0)
    message(SEND_ERROR "${name}: compiled, but should be refused")
    math(EXPR failures "${failures} + 1")
  else()
    string(FIND "${errors}" "${expected}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${name}: refused without \"${expected}\":\n${errors}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()
if(NOT failures EQUAL 0)
  message(FATAL_ERROR "${failures} case(s) not as expected")
endif()
