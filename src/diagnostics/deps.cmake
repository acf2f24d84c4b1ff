set(KYV_DEPS_diagnostics kyv_error kyv_platform kyv_processes kyv_security kyv_deployment date::date fmt::fmt LibArchive::LibArchive)
