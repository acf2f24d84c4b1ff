set(KYV_TEST_DEPS_manifests kyv_manifests kyv_config kyv_downloads kyv_json kyv_security kyv_processes kyv_deployment fmt::fmt)
