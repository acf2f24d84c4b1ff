set(KYV_DEPS_error kyv_common fmt::fmt nlohmann_json::nlohmann_json)
