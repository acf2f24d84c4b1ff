set(KYV_DEPS_mods kyv_error kyv_manifests kyv_downloads kyv_platform kyv_processes kyv_text fmt::fmt date::date
    LibArchive::LibArchive tomlplusplus::tomlplusplus PkgConfig::GLIB)
