set(KYV_TEST_DEPS_java kyv_java kyv_settings LibArchive::LibArchive fmt::fmt)
