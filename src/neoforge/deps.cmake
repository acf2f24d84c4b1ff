set(KYV_DEPS_neoforge kyv_common kyv_error kyv_json kyv_config kyv_downloads kyv_logging kyv_minecraft kyv_models kyv_platform kyv_processes
        kyv_security fmt::fmt nlohmann_json::nlohmann_json)
