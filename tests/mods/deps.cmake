set(KYV_TEST_DEPS_mods kyv_mods kyv_manifests kyv_downloads LibArchive::LibArchive)
