# The build-time embedding tool and the function that turns a folder or a file into a library
# compiled into whoever links it (the program's page and icon; the tests' fixture page).
if(NOT TARGET kyv_embed)
  add_executable(kyv_embed ${CMAKE_SOURCE_DIR}/src/shell/tools/embed_page.cpp)
  target_include_directories(kyv_embed PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(kyv_embed PRIVATE PkgConfig::BROTLIENC OpenSSL::Crypto)
endif()

# kyv_embed_files(<target> PAGE|FILE <input> <function>): a static library defining
# kyv::shell::<function>() from the page folder (a PageAssets table) or from one file (its bytes).
function(kyv_embed_files target mode input function)
  string(TOLOWER ${mode} mode)
  set(out ${CMAKE_BINARY_DIR}/generated/embedded/${target}.cpp)
  set(dep ${CMAKE_BINARY_DIR}/generated/embedded/${target}.d)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated/embedded)
  add_custom_command(
    OUTPUT ${out}
    COMMAND kyv_embed ${mode} ${input} ${out} ${function} ${dep}
    DEPENDS kyv_embed
    DEPFILE ${dep}
    COMMENT "Embedding ${input}"
    VERBATIM)
  add_library(${target} STATIC ${out})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
endfunction()

# Only debug builds may load the page from the development server or open the web inspector.
target_compile_definitions(kyv_shell PRIVATE $<$<CONFIG:Debug>:KYV_DEV_SERVER_ALLOWED>)
# Only the test builds let WebKitWebDriver drive the window (KYV_AUTOMATION).
target_compile_definitions(kyv_shell PRIVATE $<$<BOOL:${KYV_AUTOMATION}>:KYV_AUTOMATION_ALLOWED>)
