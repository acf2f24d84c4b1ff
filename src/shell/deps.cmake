set(KYV_DEPS_shell kyv_common kyv_error kyv_json kyv_models kyv_platform kyv_security kyv_deployment fmt::fmt nlohmann_json::nlohmann_json
    OpenSSL::Crypto CURL::libcurl PkgConfig::BROTLIDEC PkgConfig::GLIB PkgConfig::GTK PkgConfig::WEBKIT)
