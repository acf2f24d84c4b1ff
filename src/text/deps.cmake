set(KYV_DEPS_text PkgConfig::ICU)
