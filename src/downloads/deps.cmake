set(KYV_DEPS_downloads kyv_error kyv_models kyv_security kyv_processes kyv_deployment fmt::fmt CURL::libcurl OpenSSL::Crypto PkgConfig::GLIB)
