set(KYV_TEST_DEPS_common kyv_common)
