set(KYV_DEPS_error fmt::fmt nlohmann_json::nlohmann_json PkgConfig::GLIB)
