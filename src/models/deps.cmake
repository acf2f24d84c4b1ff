set(KYV_DEPS_models kyv_error nlohmann_json::nlohmann_json)
