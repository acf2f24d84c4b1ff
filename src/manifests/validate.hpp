#pragma once
// The check every manifest passes before the launcher uses it, whatever its source.
#include <string_view>

#include "error/launcher_error.hpp"
#include "manifests/manifest.hpp"
#include "security/host_lists.hpp"

namespace kyv::manifests {

// Checks the header, then each entry in list order; the first rule broken is the answer. Errors
// built here are final (not retryable); those of the path and address checks pass unchanged.
// Download addresses must be https on one of `download_hosts` (any host when it is empty).
[[nodiscard]] Result<void> validate(const ModpackManifest& manifest,
                                    security::HostList download_hosts = security::SERVER_HOSTS);

// MISSING_DOWNLOAD_URL / MISSING_SHA256 for a mod, the id as detail.
[[nodiscard]] LauncherError missing_download_url_error(std::string_view id);
[[nodiscard]] LauncherError missing_sha256_error(std::string_view id);

}  // namespace kyv::manifests
