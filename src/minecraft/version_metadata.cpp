/*
 * Parses the publisher's three texts with the strict record reader, using the describe forms of
 * the header, and looks up a version's client jar.
 */
#include "minecraft/version_metadata.hpp"

namespace kyv::minecraft {

std::expected<MinecraftVersion, error::JsonError> parse_minecraft_version(std::string_view bytes) {
  return json::read<MinecraftVersion>(bytes);
}

std::expected<VersionManifest, error::JsonError> parse_version_manifest(std::string_view bytes) {
  return json::read<VersionManifest>(bytes);
}

std::expected<AssetIndex, error::JsonError> parse_asset_index(std::string_view bytes) {
  return json::read<AssetIndex>(bytes);
}

// The pointer points into version.downloads, so it stays valid only while that map lives
// unchanged; nullptr when there is no "client" key.
const DownloadArtifact* client_download_artifact(const MinecraftVersion& version) {
  const auto it = version.downloads.find("client");
  return it == version.downloads.end() ? nullptr : &it->second;
}

}  // namespace kyv::minecraft
