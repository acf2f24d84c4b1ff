set(KYV_TEST_DEPS_security kyv_security kyv_deployment fmt::fmt)
