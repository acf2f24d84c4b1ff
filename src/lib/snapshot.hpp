#pragma once
// The whole launcher view in one record, as the page polls it: configuration, what the home
// page's main button offers, server status, modpack summary, mod list, Java runtimes, account,
// install progress, settings, game folder and recent log lines.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/account.hpp"
#include "config/app_config.hpp"
#include "error/launcher_error.hpp"
#include "lib/command_answer.hpp"
#include "lib/game_commands.hpp"
#include "manifests/manifest.hpp"
#include "models/install_state.hpp"
#include "models/java_installation.hpp"
#include "neoforge/loader_profile.hpp"
#include "server_status/server_status.hpp"
#include "settings/user_settings.hpp"

namespace kyv::lib {

struct AppState;

struct ModpackSummary {
  std::string pack_name;
  std::string pack_version;
  std::string minecraft_version;
  std::string loader_version;
  std::uint64_t installed_mods = 0;  // mod-list entries found in a mod folder, the player's jars included
  std::uint64_t total_mods = 0;      // the manifest's mods that are not server-only, excluded ones included
  bool update_available = false;     // the server's pack and the installed record differ in packVersion text
  std::vector<std::string> change_log;

  friend bool operator==(const ModpackSummary&, const ModpackSummary&) = default;
};

struct LauncherSnapshot {
  config::AppConfig config;
  std::string launch_state;
  server_status::ServerStatus server;
  ModpackSummary modpack;
  std::vector<manifests::ModEntry> mods;
  std::vector<models::JavaInstallation> java;
  std::optional<auth::AccountSummary> account;
  // Why the credential store could not confirm the account's sign-in (a locked keyring), or none.
  std::optional<LauncherError> account_problem;
  // The server's pack was refused at the last fetch (MANIFEST_REFUSED, why in its detail): the
  // pack shown is the installed one. None otherwise.
  std::optional<LauncherError> server_pack_refusal;
  // The installed pack cannot be told (its record damaged, of another game version, or missing
  // beside installed jars) and the server's manifest was not read: PACK_UNKNOWN, why in its
  // detail. Nothing is installed or repaired, and no jar switched or deleted, until the server
  // answers. None otherwise.
  std::optional<LauncherError> pack_unknown;
  // Why the mod folders cannot be listed (MOD_FOLDER_UNUSABLE, what to do in its recommendation):
  // the mod list is then empty for that reason, not because no jar is there. None otherwise.
  std::optional<LauncherError> mods_problem;
  // This launcher's last game ended badly after its start (game_commands.hpp); none otherwise.
  std::optional<GameEndNotice> game_end;
  models::InstallState install;
  settings::UserSettings settings;
  // Start-up could not use "settings.json" as it was (SETTINGS_RESET: what became of the values,
  // where the old file lies); none otherwise, and once the player has saved or reset.
  std::optional<LauncherError> settings_reset;
  std::string instance_path;
  std::vector<std::string> latest_logs;  // oldest first; valid UTF-8 (invalid sequences replaced)
};

// What decides the home page's main button.
struct LaunchFacts {
  bool game_running = false;
  bool operation_active = false;
  std::string_view stage;           // the progress record's stage text
  bool installed = false;           // the vanilla version file exists and the loader's profile passes its check
  bool required_files_bad = false;  // a required mod or a library of the loader's profile is missing or bad
  bool update_available = false;
  bool pack_unknown = false;  // the installed pack cannot be told until the server answers
};

// The first that holds of "running", "verify" (an active stage containing "Провер") or
// "launching" (another active stage), "install", "update" (also for an unknown pack: the update
// is what reads the server's pack and records it), "repair", else "ready".
[[nodiscard]] std::string_view launch_state(const LaunchFacts& facts);

// How far the configured profile is installed: not at all without the vanilla version file
// (versions/<minecraftVersion>/<minecraftVersion>.json), else as neoforge::loader_state finds the
// loader (versions from the configuration).
[[nodiscard]] neoforge::LoaderState profile_state(const std::filesystem::path& game_dir,
                                                  const config::AppConfig& config);

// The Java runtimes of this machine as the snapshot lists them, for the settings' javaPath.
[[nodiscard]] std::vector<models::JavaInstallation> java_runtimes(AppState& state,
                                                                  const settings::UserSettings& settings);

// Starts java_runtimes on a thread of its own and returns: the page's first snapshot, which the
// launcher view waits for, then finds the answers kept instead of starting every runtime itself.
void probe_java_ahead(const std::shared_ptr<AppState>& state);

// Assembles the snapshot, each part under its own lock in turn. A game found ended is logged and
// its slot freed. Problems of the game folder never fail it, so the pages stay with the player:
// mod folders that cannot be listed give an empty mod list with modsProblem saying why, and the
// launch state "install" or "repair"; an installed record that cannot be used leaves the pack
// unknown beside installed files (packUnknown) and counts as none elsewhere; an account record that
// cannot be used counts as signed out. Each logs a WARN line whenever its failure changes.
[[nodiscard]] Result<LauncherSnapshot> build_snapshot(AppState& state);

// The compact JSON form: the keys in declaration order, none left out.
[[nodiscard]] nlohmann::ordered_json serialize_snapshot(const LauncherSnapshot& snapshot);
// A command's answer of the whole snapshot: its JSON form, or the error that stopped it.
[[nodiscard]] CommandAnswer snapshot_answer(AppState& state);
[[nodiscard]] nlohmann::ordered_json serialize_modpack_summary(const ModpackSummary& summary);

}  // namespace kyv::lib
