set(KYV_TEST_DEPS_updater kyv_processes kyv_updater)
# The kill tests are long: three shares run side by side.
set(KYV_TEST_SHARDS_updater 3)
