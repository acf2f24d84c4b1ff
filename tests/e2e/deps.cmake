set(KYV_TEST_DEPS_e2e kyv_shell kyv_page_files kyv_models kyv_manifests kyv_minecraft kyv_config kyv_downloads kyv_settings kyv_processes kyv_deployment LibArchive::LibArchive CURL::libcurl PkgConfig::X11 PkgConfig::GTK PkgConfig::HTTPLIB
    nlohmann_json::nlohmann_json)
# Each share of the window tests has a desktop of its own, so the shares run side by side.
set(KYV_TEST_DESKTOP_e2e ON)
set(KYV_TEST_SHARDS_e2e 6)
