set(KYV_DEPS_minecraft kyv_error kyv_json fmt::fmt nlohmann_json::nlohmann_json date::date Threads::Threads)
