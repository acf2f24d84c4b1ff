set(KYV_DEPS_java kyv_common kyv_error kyv_json kyv_models kyv_platform kyv_processes kyv_downloads kyv_security
    fmt::fmt LibArchive::LibArchive)
