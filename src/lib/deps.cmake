set(KYV_DEPS_lib kyv_common kyv_auth kyv_config kyv_deployment kyv_diagnostics kyv_downloads kyv_error kyv_java kyv_json kyv_launcher kyv_logging kyv_manifests kyv_minecraft kyv_models kyv_mods kyv_platform kyv_server_status kyv_settings fmt::fmt kyv_client_preferences kyv_neoforge kyv_updater
    nlohmann_json::nlohmann_json Threads::Threads)
