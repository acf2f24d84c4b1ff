set(KYV_DEPS_minecraft kyv_common kyv_error kyv_json kyv_config kyv_downloads kyv_models kyv_platform kyv_security fmt::fmt
    nlohmann_json::nlohmann_json PkgConfig::PCRE2 date::date LibArchive::LibArchive Threads::Threads)
