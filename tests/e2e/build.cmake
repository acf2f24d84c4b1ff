# The end-to-end tests drive the real program, and for the flows that need the network the same
# program whose download client reaches the local fakes (fakes_launcher.cpp).
add_executable(kyv_e2e_launcher ${CMAKE_SOURCE_DIR}/tests/e2e/fakes_launcher.cpp)
target_link_libraries(kyv_e2e_launcher PRIVATE kyv_program_main kyv_page_files kyv_window_icon)
kyv_test_code(kyv_e2e_launcher)
add_dependencies(test_e2e kyv-talma-launcher kyv_e2e_launcher)
target_compile_definitions(test_e2e PRIVATE KYV_PROGRAM_PATH="$<TARGET_FILE:kyv-talma-launcher>"
                                           KYV_FAKES_PROGRAM_PATH="$<TARGET_FILE:kyv_e2e_launcher>"
                                           KYV_E2E_SCREENSHOTS="${CMAKE_BINARY_DIR}/e2e-screenshots")
# X11's macros (Success, None, Status) from the shared fixture would break cpp-httplib's enums in
# the suite's one translation unit: the file that serves over HTTP compiles on its own.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/launcher_window_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
