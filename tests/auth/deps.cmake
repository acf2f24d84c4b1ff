set(KYV_TEST_DEPS_auth kyv_auth kyv_processes date::date fmt::fmt nlohmann_json::nlohmann_json)
