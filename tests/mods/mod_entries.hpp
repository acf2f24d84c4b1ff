#pragma once
// Pack entries and game folders for the mod list and command tests.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "../manifests/manifest_header.hpp"
#include "downloads/digest.hpp"
#include "kyv/deployment.hpp"
#include "manifests/manifest.hpp"
#include "platform/os.hpp"
#include "temp_dir.hpp"

namespace kyv::mods::test {

inline manifests::ModpackManifest manifest_with(std::vector<manifests::ModEntry> mods) {
  manifests::ModpackManifest m = manifests::manifest_header();
  m.mods = std::move(mods);
  return m;
}

inline std::string sha256_of(std::string_view bytes) {
  downloads::HashState state(downloads::HashKind::sha256);
  state.update(bytes);
  return std::move(state).finish();
}

struct PackMod {
  std::string id;
  std::string display_name = {};
  manifests::ModSide side = manifests::ModSide::both;
  bool required = true;
  bool toggleable = false;
  std::vector<std::string> exclude_platforms = {};
  std::vector<std::string> dependencies = {};
  bool enabled = true;
};

// A pack entry with the file name "<id>.jar"; digest and size are set by tests that check files.
inline manifests::ModEntry pack_mod(PackMod p) {
  manifests::ModEntry e;
  e.id = p.id;
  e.display_name = p.display_name.empty() ? p.id : p.display_name;
  e.version = "1.0";
  e.file_name = p.id + ".jar";
  e.download_url = "https://" + std::string(deployment::server_web_host) + "/launcher/files/mods/" + e.file_name;
  e.file_size = 1;
  e.required = p.required;
  e.toggleable = p.toggleable;
  e.enabled = p.enabled;
  e.exclude_platforms = std::move(p.exclude_platforms);
  e.side = p.side;
  e.dependencies = std::move(p.dependencies);
  e.source = "KYV TALMA owner-provided modpack";
  e.license = "MIT";
  return e;
}

// The row of the player's jar made from fixtures/elixirum.neoforge.mods.toml, enabled in "mods".
inline manifests::ModEntry elixirum_row(std::string file_name, std::uint64_t file_size) {
  manifests::ModEntry e;
  e.id = "elixirum";
  e.display_name = "Ars Elixirum";
  e.version = "0.2.2";
  e.file_name = std::move(file_name);
  e.file_size = file_size;
  e.required = false;
  e.toggleable = true;
  e.enabled = true;
  e.side = manifests::ModSide::client;
  e.dependencies = {"fragmentum", "neoforge"};
  e.source = "Пользовательский файл";
  e.license = "All-Rights-Reserved";
  e.installed = true;
  e.compatible = true;
  e.origin = manifests::ModOrigin::player;
  return e;
}

// This build's platform names, as the exclusion lists are matched against.
inline std::string this_platform() { return std::string(platform::kModExclusionPlatforms[0]); }
inline std::string this_system() { return std::string(platform::kModExclusionPlatforms[1]); }

// Sorted names of the files in a folder, to compare a folder before and after.
inline std::vector<std::string> folder_listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kyv::mods::test
