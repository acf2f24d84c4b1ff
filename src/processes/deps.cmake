set(KYV_DEPS_processes kyv_common kyv_error fmt::fmt Threads::Threads)
