set(KYV_TEST_DEPS_manifests kyv_manifests kyv_deployment kyv_platform fmt::fmt)
