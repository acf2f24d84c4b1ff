set(KYV_DEPS_settings kyv_common kyv_json kyv_error fmt::fmt)
