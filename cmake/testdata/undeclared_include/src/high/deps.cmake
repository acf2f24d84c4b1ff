set(KYV_DEPS_high fmt::fmt)
