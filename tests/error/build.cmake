# The list checks read the program's sources and the page's.
target_compile_definitions(test_error PRIVATE KYV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# The list's rule is kept by the compiler: a source naming an unlisted row must not build.
add_test(NAME ErrorList.UnlistedRowsDoNotCompile
         COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P
                 ${CMAKE_CURRENT_LIST_DIR}/check_listed_rows.cmake)
set_tests_properties(ErrorList.UnlistedRowsDoNotCompile PROPERTIES LABELS error)
