set(KYV_TEST_DEPS_e2e kyv_shell kyv_page_files kyv_models kyv_manifests kyv_minecraft kyv_config kyv_downloads kyv_settings kyv_deployment LibArchive::LibArchive CURL::libcurl PkgConfig::X11 PkgConfig::GTK PkgConfig::HTTPLIB
    nlohmann_json::nlohmann_json)
# The tests share one display and one session bus: they take turns (other suites still run beside them).
set(KYV_TEST_PROPERTIES_e2e RESOURCE_LOCK desktop)
