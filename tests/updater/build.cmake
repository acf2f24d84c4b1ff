# The interruption test runs updates in a child process it can kill at any moment.
add_executable(kyv_update_driver ${CMAKE_SOURCE_DIR}/tests/updater/update_driver.cpp)
target_link_libraries(kyv_update_driver PRIVATE kyv_updater)
kyv_test_code(kyv_update_driver)
add_dependencies(test_updater kyv_update_driver)
target_compile_definitions(test_updater PRIVATE KYV_UPDATE_DRIVER="$<TARGET_FILE:kyv_update_driver>")
