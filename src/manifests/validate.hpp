#pragma once
// The check every manifest passes before the launcher uses it, whatever its source.
#include <string_view>

#include "error/launcher_error.hpp"
#include "manifests/manifest.hpp"

namespace kyv::manifests {

// Checks the header, then each entry in list order; the first rule broken is the answer. Errors
// built here are final (not retryable); those of the path and address checks pass unchanged.
[[nodiscard]] Result<void> validate(const ModpackManifest& manifest);

// MISSING_DOWNLOAD_URL / MISSING_SHA256 for a mod, the id as detail.
[[nodiscard]] LauncherError missing_download_url_error(std::string_view id);
[[nodiscard]] LauncherError missing_sha256_error(std::string_view id);

}  // namespace kyv::manifests
