set(KYV_DEPS_settings kyv_json kyv_error fmt::fmt)
