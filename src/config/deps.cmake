set(KYV_DEPS_config kyv_json kyv_error kyv_deployment CURL::libcurl fmt::fmt)
