set(KYV_TEST_DEPS_text kyv_text)
