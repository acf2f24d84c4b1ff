set(KYV_TEST_DEPS_shell kyv_shell OpenSSL::Crypto PkgConfig::GLIB)
