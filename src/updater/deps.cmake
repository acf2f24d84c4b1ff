set(KYV_DEPS_updater kyv_common kyv_json kyv_error kyv_manifests kyv_mods kyv_downloads kyv_models kyv_platform kyv_security fmt::fmt date::date)
