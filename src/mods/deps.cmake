set(KYV_DEPS_mods kyv_common kyv_error kyv_logging kyv_json kyv_manifests kyv_downloads kyv_platform kyv_processes fmt::fmt date::date kyv_text
    PkgConfig::LIBZIP tomlplusplus::tomlplusplus PkgConfig::GLIB)
