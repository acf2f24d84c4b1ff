# The program kyv-talma-launcher: main.cpp on the window shell, with the page and the window icon
# compiled in. The page is built by its own toolchain first (scripts/build.sh does it).
set(KYV_PAGE_DIST ${CMAKE_SOURCE_DIR}/frontend/dist CACHE PATH "The page build folder embedded into the program")
if(NOT EXISTS ${KYV_PAGE_DIST}/index.html)
  message(FATAL_ERROR
    "The page is not built: ${KYV_PAGE_DIST}/index.html is missing.\n"
    "Build it first: (cd frontend && npm ci && npm run build), or use scripts/build.sh, "
    "which builds the page before the program.")
endif()

kyv_embed_files(kyv_page_files PAGE ${KYV_PAGE_DIST} embedded_page_assets)
kyv_embed_files(kyv_window_icon FILE ${CMAKE_SOURCE_DIR}/icons/32x32.png window_icon_png)

# The program's run, shared with the end-to-end tests' program (tests/e2e/fakes_launcher.cpp).
add_library(kyv_program_main STATIC ${CMAKE_SOURCE_DIR}/src/program_main.cpp)
target_include_directories(kyv_program_main PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(kyv_program_main PUBLIC kyv_lib kyv_downloads kyv_shell kyv_error kyv_models kyv_platform kyv_deployment
                                              nlohmann_json::nlohmann_json)

add_executable(kyv-talma-launcher ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_link_libraries(kyv-talma-launcher PRIVATE kyv_program_main kyv_page_files kyv_window_icon)
