set(KYV_TEST_DEPS_harness CURL::libcurl PkgConfig::LIBSECRET)
