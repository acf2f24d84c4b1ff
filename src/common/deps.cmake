set(KYV_DEPS_common date::date fmt::fmt PkgConfig::ICU)
