# The shell's tests read a small fixture page through the same embedding step as the program's
# page, and check the program's own table against the page build folder it came from.
kyv_embed_files(kyv_fixture_page PAGE ${CMAKE_CURRENT_LIST_DIR}/fixtures/dist fixture_page_assets)
target_link_libraries(test_shell PRIVATE kyv_fixture_page kyv_page_files)
target_compile_definitions(test_shell PRIVATE KYV_FIXTURE_DIST="${CMAKE_CURRENT_LIST_DIR}/fixtures/dist"
                                              KYV_PAGE_DIST="${KYV_PAGE_DIST}")
