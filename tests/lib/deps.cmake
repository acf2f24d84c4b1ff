set(KYV_TEST_DEPS_lib kyv_lib date::date fmt::fmt nlohmann_json::nlohmann_json LibArchive::LibArchive)
# The kill-at-random install and the diagnostics exports are long: four shares run side by side.
set(KYV_TEST_SHARDS_lib 4)
