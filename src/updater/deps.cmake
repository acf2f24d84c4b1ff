set(KYV_DEPS_updater kyv_error kyv_manifests kyv_mods kyv_downloads kyv_models kyv_security fmt::fmt date::date)
