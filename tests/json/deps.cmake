set(KYV_TEST_DEPS_json kyv_json)
