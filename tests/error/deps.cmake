set(KYV_TEST_DEPS_error kyv_error)
