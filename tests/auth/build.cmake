# A probe that tries every credential-store operation once and prints what each answered; the
# tests run it on a session bus that offers no Secret Service.
add_executable(secret_store_probe ${CMAKE_CURRENT_LIST_DIR}/secret_store_probe.cpp)
target_link_libraries(secret_store_probe PRIVATE kyv_auth fmt::fmt)
kyv_test_code(secret_store_probe)
add_dependencies(test_auth secret_store_probe)
target_compile_definitions(test_auth PRIVATE KYV_SECRET_STORE_PROBE="$<TARGET_FILE:secret_store_probe>"
                                             KYV_NO_SECRETS_BUS_CONFIG="${CMAKE_CURRENT_LIST_DIR}/no-secrets-bus.conf")
target_include_directories(secret_store_probe PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
