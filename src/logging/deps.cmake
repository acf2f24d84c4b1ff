set(KYV_DEPS_logging kyv_common kyv_error kyv_security date::date fmt::fmt)
