set(KYV_DEPS_launcher kyv_common kyv_processes kyv_logging kyv_platform kyv_deployment kyv_minecraft kyv_manifests kyv_neoforge kyv_settings kyv_config kyv_security kyv_downloads kyv_error kyv_json fmt::fmt
    nlohmann_json::nlohmann_json)
