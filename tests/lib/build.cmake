# The helper program kyv_<name>, from <name>.cpp, that a test runs as a process of its own (to kill
# it, or as a second launcher), linked with the libraries after `define`; the suite finds it at the
# path `define` names.
function(kyv_lib_test_driver name define)
  add_executable(kyv_${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  target_link_libraries(kyv_${name} PRIVATE ${ARGN})
  kyv_test_code(kyv_${name})
  add_dependencies(test_lib kyv_${name})
  target_compile_definitions(test_lib PRIVATE ${define}="$<TARGET_FILE:kyv_${name}>")
endfunction()

# The interruption test runs installs in a child process it can kill at any moment.
kyv_lib_test_driver(install_driver KYV_INSTALL_DRIVER kyv_lib)
# The page-types check reads frontend/src/lib/types.ts.
target_compile_definitions(test_lib PRIVATE KYV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# Two launchers on one game folder: the update driver of tests/updater is the second.
add_dependencies(test_lib kyv_update_driver)
target_compile_definitions(test_lib PRIVATE KYV_UPDATE_DRIVER="$<TARGET_FILE:kyv_update_driver>")
# The sign-in kill test runs a Microsoft sign-in in a child process that kills itself between two
# of its writes to the real keyring.
kyv_lib_test_driver(sign_in_driver KYV_SIGN_IN_DRIVER kyv_auth)
# The diagnostics tests run exports as a second launcher, and kill one half-way.
kyv_lib_test_driver(diagnostics_driver KYV_DIAGNOSTICS_DRIVER kyv_lib)
# The settings kill test saves settings in a child process it kills at a random moment.
kyv_lib_test_driver(settings_driver KYV_SETTINGS_DRIVER kyv_lib kyv_test_support)
# The running-game tests start the game from a launcher process that then ends (closed, or killed
# -9) while the game goes on.
kyv_lib_test_driver(launch_driver KYV_LAUNCH_DRIVER kyv_lib)
