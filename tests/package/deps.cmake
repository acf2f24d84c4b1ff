set(KYV_TEST_DEPS_package kyv_deployment PkgConfig::X11 PkgConfig::GTK PkgConfig::GLIB CURL::libcurl
    nlohmann_json::nlohmann_json)
# The package's program in the real window, after the package check (package_check in
# build.cmake) has built and unpacked the package.
set(KYV_TEST_PROPERTIES_package FIXTURES_REQUIRED package)
set(KYV_TEST_DESKTOP_package ON)
