# The list checks read the program's sources and the page's.
target_compile_definitions(test_error PRIVATE KYV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
