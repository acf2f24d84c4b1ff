set(KYV_DEPS_processes kyv_error)
