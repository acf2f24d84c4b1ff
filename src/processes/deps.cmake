set(KYV_DEPS_processes kyv_error kyv_logging fmt::fmt)
