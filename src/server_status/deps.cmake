set(KYV_DEPS_server_status kyv_common kyv_error kyv_json fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
