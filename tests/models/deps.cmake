set(KYV_TEST_DEPS_models kyv_models)
