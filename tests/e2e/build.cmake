# The end-to-end tests drive the real program.
add_dependencies(test_e2e kyv-talma-launcher)
target_compile_definitions(test_e2e PRIVATE KYV_PROGRAM_PATH="$<TARGET_FILE:kyv-talma-launcher>"
                                           KYV_E2E_SCREENSHOTS="${CMAKE_BINARY_DIR}/e2e-screenshots")
