set(KYV_DEPS_auth kyv_common kyv_error kyv_json kyv_platform kyv_config kyv_downloads kyv_security kyv_deployment date::date fmt::fmt
    nlohmann_json::nlohmann_json)
