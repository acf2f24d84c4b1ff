set(KYV_DEPS_client_preferences kyv_common kyv_platform kyv_settings kyv_json kyv_error nlohmann_json::nlohmann_json fmt::fmt
    tomlplusplus::tomlplusplus)
