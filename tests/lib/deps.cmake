set(KYV_TEST_DEPS_lib kyv_lib date::date fmt::fmt nlohmann_json::nlohmann_json LibArchive::LibArchive)
