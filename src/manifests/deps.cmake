set(KYV_DEPS_manifests kyv_common kyv_config kyv_downloads kyv_error kyv_json kyv_security kyv_deployment fmt::fmt nlohmann_json::nlohmann_json)
