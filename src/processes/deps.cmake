set(KYV_DEPS_processes kyv_common kyv_error kyv_logging kyv_platform fmt::fmt Threads::Threads)
