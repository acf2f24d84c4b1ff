/*
 * Replaces the current modpack manifest with the server's, or logs why it could not and leaves the
 * current one in place.
 */
#include "lib/remote_manifest.hpp"

#include <utility>

#include "lib/app_state.hpp"
#include "manifests/manifest_sources.hpp"

namespace kyv::lib {

void refresh_remote_manifest(AppState& state) {
  auto manifest = manifests::fetch_remote_manifest(state.config, state.downloader);
  if (!manifest) {
    state.log->write(logging::LogLevel::kWarn,
                     "Remote manifest unavailable, local fallback kept: " + manifest.error().text());
    return;
  }
  state.log->write(logging::LogLevel::kInfo, "Remote modpack manifest loaded: " + manifest->pack_version);
  // Reached only on a successful fetch, so a failure never clears the manifest.
  state.manifest.replace(std::move(*manifest));
}

}  // namespace kyv::lib
