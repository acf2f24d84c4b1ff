set(KYV_DEPS_settings kyv_common kyv_platform kyv_json kyv_error fmt::fmt)
