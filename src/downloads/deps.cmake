set(KYV_DEPS_downloads kyv_common kyv_error kyv_models kyv_platform kyv_security kyv_deployment fmt::fmt CURL::libcurl OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB PkgConfig::XXHASH
    PkgConfig::GLIB Threads::Threads)
