set(KYV_DEPS_common fmt::fmt PkgConfig::GLIB)
