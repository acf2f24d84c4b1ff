#pragma once
// The two manifests besides the built-in one: the pack the server publishes (what the pack
// should be now) and the record of what was last installed into the game folder (what it is).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "downloads/downloader.hpp"
#include "error/launcher_error.hpp"
#include "manifests/manifest.hpp"

namespace kyv::manifests {

// A fetched manifest may be exactly this long, no longer.
inline constexpr std::size_t kMaxRemoteManifestBytes = 5 * 1024 * 1024;
// The installed record and the temporary file it is written through, in the game folder.
inline constexpr std::string_view kLauncherFolder = ".launcher";
inline constexpr std::string_view kInstalledManifestName = "installed-manifest.json";

[[nodiscard]] std::filesystem::path installed_manifest_path(const std::filesystem::path& game_dir);

// The server's manifest at the configured manifestUrl, checked and matched against the
// configured game and mod-loader versions; the built-in manifest when no manifestUrl is set.
// Errors: those of the address check, NETWORK_ERROR, MANIFEST_HTTP_ERROR, MANIFEST_TOO_LARGE,
// INVALID_JSON, those of the manifest check, PROFILE_MISMATCH. Stores nothing.
[[nodiscard]] Result<ModpackManifest> fetch_remote_manifest(const config::AppConfig& config,
                                                            const downloads::Downloader& downloader);

// fetch_remote_manifest, telling apart a manifest the server served and the launcher refuses
// (too large, unreadable, failing the manifest check, made for another game or loader version)
// from one it could not get at all (no network, an HTTP error, the configured address refused).
struct RemoteManifest {
  Result<ModpackManifest> manifest;
  bool refused = false;
};
[[nodiscard]] RemoteManifest fetch_server_manifest(const config::AppConfig& config,
                                                   const downloads::Downloader& downloader);

// The installed record, checked; none when the game folder holds none. A record that exists but
// cannot be read (IO_ERROR), parsed (INVALID_JSON) or fails the manifest check is an error. The
// record is never downloaded from, so its addresses are not held to the host list.
[[nodiscard]] Result<std::optional<ModpackManifest>> read_installed_manifest(const std::filesystem::path& game_dir);

// The game and mod-loader versions a record must name to be this launcher's.
struct GameProfile {
  std::string_view minecraft_version;
  std::string_view loader_version;
};

// The installed record as those who act on it take it. A damaged record (cut short by a crash, a
// later and stricter check) would otherwise block the snapshot, every update and the launch for
// good, while only an update writes a new one: it is not used, and `damage` says why, for the
// caller's WARN line (damaged_record_line). A record of another game or loader version than
// `profile` is refused as the server's would be (PROFILE_MISMATCH). Either way a record stood
// there: something was installed, and what it was is unknown.
struct InstalledRecord {
  std::optional<ModpackManifest> manifest;
  std::optional<LauncherError> damage;
};
[[nodiscard]] InstalledRecord read_installed_record(const std::filesystem::path& game_dir, const GameProfile& profile);
[[nodiscard]] std::string damaged_record_line(const LauncherError& damage);

// Replaces the installed record with `manifest` (the caller has checked it) in the indented form:
// written beside it as "installed-manifest.json.part", then renamed over it, so a reader sees the
// old record or the new one, never none.
[[nodiscard]] Result<void> write_installed_manifest(const std::filesystem::path& game_dir,
                                                    const ModpackManifest& manifest);

}  // namespace kyv::manifests
