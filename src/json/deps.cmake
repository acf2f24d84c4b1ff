set(KYV_DEPS_json kyv_error fmt::fmt nlohmann_json::nlohmann_json PkgConfig::GLIB)
