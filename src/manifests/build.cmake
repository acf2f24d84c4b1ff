# The built-in manifest's text is generated from the mod table at build time.
add_executable(kyv_make_builtin_manifest ${dir}/tools/make_builtin_manifest.cpp)
target_link_libraries(kyv_make_builtin_manifest PRIVATE kyv_deployment nlohmann_json::nlohmann_json)
set(kyv_builtin_manifest_source ${CMAKE_BINARY_DIR}/generated/manifests/builtin_manifest_text.cpp)
add_custom_command(
  OUTPUT ${kyv_builtin_manifest_source}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/manifests
  COMMAND kyv_make_builtin_manifest ${dir}/builtin_mods.tsv ${kyv_builtin_manifest_source}
  DEPENDS kyv_make_builtin_manifest ${dir}/builtin_mods.tsv
  COMMENT "Generating the built-in modpack manifest from builtin_mods.tsv"
  VERBATIM)
target_sources(kyv_manifests PRIVATE ${kyv_builtin_manifest_source})
