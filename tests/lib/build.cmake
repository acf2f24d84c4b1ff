# The interruption test runs installs in a child process it can kill at any moment.
add_executable(kyv_install_driver ${CMAKE_SOURCE_DIR}/tests/lib/install_driver.cpp)
target_link_libraries(kyv_install_driver PRIVATE kyv_lib)
kyv_test_code(kyv_install_driver)
add_dependencies(test_lib kyv_install_driver)
target_compile_definitions(test_lib PRIVATE KYV_INSTALL_DRIVER="$<TARGET_FILE:kyv_install_driver>")
# The page-types check reads frontend/src/lib/types.ts.
target_compile_definitions(test_lib PRIVATE KYV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# Two launchers on one game folder: the update driver of tests/updater is the second.
add_dependencies(test_lib kyv_update_driver)
target_compile_definitions(test_lib PRIVATE KYV_UPDATE_DRIVER="$<TARGET_FILE:kyv_update_driver>")
# The sign-in kill test runs a Microsoft sign-in in a child process that kills itself between two
# of its writes to the real keyring.
add_executable(kyv_sign_in_driver ${CMAKE_CURRENT_LIST_DIR}/sign_in_driver.cpp)
target_link_libraries(kyv_sign_in_driver PRIVATE kyv_auth)
kyv_test_code(kyv_sign_in_driver)
add_dependencies(test_lib kyv_sign_in_driver)
target_compile_definitions(test_lib PRIVATE KYV_SIGN_IN_DRIVER="$<TARGET_FILE:kyv_sign_in_driver>")
# The settings kill test saves settings in a child process it kills at a random moment.
add_executable(kyv_settings_driver ${CMAKE_CURRENT_LIST_DIR}/settings_driver.cpp)
target_link_libraries(kyv_settings_driver PRIVATE kyv_lib kyv_test_support)
kyv_test_code(kyv_settings_driver)
add_dependencies(test_lib kyv_settings_driver)
target_compile_definitions(test_lib PRIVATE KYV_SETTINGS_DRIVER="$<TARGET_FILE:kyv_settings_driver>")
# The running-game tests start the game from a launcher process that then ends (closed, or killed
# -9) while the game goes on.
add_executable(kyv_launch_driver ${CMAKE_CURRENT_LIST_DIR}/launch_driver.cpp)
target_link_libraries(kyv_launch_driver PRIVATE kyv_lib)
kyv_test_code(kyv_launch_driver)
add_dependencies(test_lib kyv_launch_driver)
target_compile_definitions(test_lib PRIVATE KYV_LAUNCH_DRIVER="$<TARGET_FILE:kyv_launch_driver>")
