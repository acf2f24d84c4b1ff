set(KYV_DEPS_platform kyv_error PkgConfig::GLIB Threads::Threads)
