set(KYV_DEPS_diagnostics kyv_common kyv_error kyv_platform kyv_security kyv_deployment date::date fmt::fmt LibArchive::LibArchive)
