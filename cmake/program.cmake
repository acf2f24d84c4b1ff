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

add_executable(kyv-talma-launcher ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_link_libraries(kyv-talma-launcher PRIVATE kyv_lib kyv_shell kyv_page_files kyv_window_icon kyv_error kyv_models
                      kyv_platform nlohmann_json::nlohmann_json)
