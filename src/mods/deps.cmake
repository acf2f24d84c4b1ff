set(KYV_DEPS_mods kyv_common kyv_error kyv_logging kyv_manifests kyv_downloads kyv_platform fmt::fmt date::date
    PkgConfig::LIBZIP tomlplusplus::tomlplusplus)
