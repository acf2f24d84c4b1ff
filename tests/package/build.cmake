# The package is built from this build's program and checked once (lintian, the menu entry, the
# AppStream metadata, contents and dependencies); it leaves the package unpacked for the window
# tests. Only a release build makes a package.
set(KYV_PACKAGE_ROOT ${CMAKE_BINARY_DIR}/package-check/root)
target_compile_definitions(test_package PRIVATE KYV_PROGRAM_PATH="${KYV_PACKAGE_ROOT}/usr/games/kyv-talma-launcher"
                                              KYV_FAKES_PROGRAM_PATH="${KYV_PACKAGE_ROOT}/usr/games/kyv-talma-launcher"
                                              KYV_PACKAGE_ROOT="${KYV_PACKAGE_ROOT}"
                                              KYV_E2E_SCREENSHOTS="${CMAKE_BINARY_DIR}/e2e-screenshots")
target_include_directories(test_package PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e)
add_dependencies(test_package kyv-talma-launcher)
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND NOT KYV_SANITIZE)
  add_test(NAME package_check
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/check-package.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
                   ${KYV_PACKAGE_ROOT})
  set_tests_properties(package_check PROPERTIES FIXTURES_SETUP package LABELS package TIMEOUT 900)
endif()
