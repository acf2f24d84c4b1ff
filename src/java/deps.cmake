set(KYV_DEPS_java kyv_error kyv_json kyv_models kyv_platform kyv_processes LibArchive::LibArchive)
