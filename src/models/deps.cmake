set(KYV_DEPS_models nlohmann_json::nlohmann_json)
