set(KYV_DEPS_config kyv_common kyv_error kyv_json kyv_security kyv_deployment fmt::fmt)
