set(KYV_DEPS_low)
