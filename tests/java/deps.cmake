set(KYV_TEST_DEPS_java kyv_java LibArchive::LibArchive)
