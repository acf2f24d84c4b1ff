set(KYV_TEST_DEPS_logging kyv_logging date::date fmt::fmt)
