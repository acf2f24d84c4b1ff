set(KYV_DEPS_platform kyv_error PkgConfig::GLIB PkgConfig::LIBSECRET fmt::fmt Threads::Threads)
