#pragma once
// The publisher's version manifest, fetched into memory and read, and the entry of one version.
#include <cstddef>
#include <string_view>

#include "downloads/downloader.hpp"
#include "error/launcher_error.hpp"
#include "minecraft/version_metadata.hpp"

namespace kyv::minecraft {

inline constexpr std::size_t kMaxVersionManifestBytes = 8 * 1024 * 1024;

// GET of the manifest (an address on the publisher's hosts). Errors: those of validate_https,
// NETWORK_ERROR, MOJANG_HTTP_ERROR for a status outside 2xx (a refused redirect included),
// METADATA_TOO_LARGE above `max_bytes` (announced: before the body is read), INVALID_JSON.
[[nodiscard]] Result<VersionManifest> fetch_version_manifest(const downloads::Downloader& downloader,
                                                             std::string_view url, std::size_t max_bytes);

// The first entry whose id is `id` exactly; MINECRAFT_VERSION_NOT_FOUND when none is.
[[nodiscard]] Result<VersionReference> find_version(const VersionManifest& manifest, std::string_view id);

}  // namespace kyv::minecraft
