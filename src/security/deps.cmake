set(KYV_DEPS_security kyv_common kyv_error kyv_deployment CURL::libcurl PkgConfig::PCRE2)
