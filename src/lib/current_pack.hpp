#pragma once
// Which modpack the launcher works with now, decided here and nowhere else: the server's manifest
// while the last fetch brought it; while it is unknown (no network, the server down, or a
// manifest the launcher refuses), the record of what is installed in the game folder; the pack
// built into the program only where nothing was installed (no record, and no jar in the mod folders
// of a game folder an installation was made into). A record damaged, of another game or loader
// version, or missing beside installed jars
// leaves the pack unknown until the server's manifest is read: nothing is then installed or
// repaired toward any pack, and no jar can be switched or deleted. The snapshot, install, update,
// repair, the launch and the mod commands all take it from here, so a server out of reach never
// moves the player's pack back to an older one, and an update is only ever offered toward the
// server's.
#include <filesystem>
#include <optional>
#include <string_view>

#include "error/launcher_error.hpp"
#include "manifests/manifest.hpp"

namespace kyv::lib {

struct AppState;

// What the last fetch of the server's manifest brought.
struct ServerPack {
  std::optional<manifests::ModpackManifest> manifest;
  // The server served a manifest the launcher does not accept: MANIFEST_REFUSED, the reason in
  // its detail. None before the first fetch, after a good one, and when the server was not reached.
  std::optional<LauncherError> refusal;
};

enum class PackOrigin { server, installed, built_in, unknown };

struct CurrentPack {
  // For an unknown pack: the built-in pack's header with no version, change log or mods.
  manifests::ModpackManifest manifest;
  PackOrigin origin = PackOrigin::built_in;
  // The installed record; none when the game folder holds none (or only one that cannot be used).
  std::optional<manifests::ModpackManifest> installed;
  // See ServerPack::refusal.
  std::optional<LauncherError> refusal;
  // Why the pack is unknown: PACK_UNKNOWN, the record's fault in its detail. None otherwise.
  std::optional<LauncherError> unknown;

  // The server's pack differs from the installed one: only then is there something to update to.
  [[nodiscard]] bool update_available() const;
  // The pack whose files the game folder holds, which the mod list and the switches describe: the
  // installed record, also while an update toward the server's pack waits; else the current one.
  [[nodiscard]] const manifests::ModpackManifest& listed() const { return installed ? *installed : manifest; }
  // The current pack to install or repair toward, or PACK_UNKNOWN.
  [[nodiscard]] Result<manifests::ModpackManifest> known() const;
};

// The pack for the game folder `game` (see the top of this file). Reads the installed record.
[[nodiscard]] CurrentPack current_pack(AppState& state, const std::filesystem::path& game);

// The installed record of `game_dir`; one that cannot be used counts as none, with a WARN line
// whenever its failure changes (not on every poll).
[[nodiscard]] std::optional<manifests::ModpackManifest> installed_record(AppState& state,
                                                                         const std::filesystem::path& game_dir);

inline constexpr std::string_view kManifestLoadedLine = "Remote modpack manifest loaded: ";

// Fetches the server's manifest and keeps what came of it for current_pack. Logs `loaded_line`
// and the packVersion at INFO, or at WARN "Remote modpack manifest unavailable: " or "Remote
// modpack manifest refused: " with why. Answers the manifest, or the fetch's error; one the
// server served and the launcher refuses is MANIFEST_REFUSED, whose detail names the reason. The
// fetch holds no lock.
[[nodiscard]] Result<manifests::ModpackManifest> fetch_server_pack(AppState& state,
                                                                   std::string_view loaded_line = kManifestLoadedLine);

// fetch_server_pack for those who go on without the server's manifest: bootstrap, the install
// and the repair.
void refresh_server_pack(AppState& state);

}  // namespace kyv::lib
