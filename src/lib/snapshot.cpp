#include "lib/snapshot.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "java/java_detection.hpp"
#include "json/json.hpp"
#include "lib/app_state.hpp"
#include "lib/current_pack.hpp"
#include "lib/game_commands.hpp"
#include "lib/install_pipeline.hpp"
#include "manifests/manifest_sources.hpp"
#include "mods/mod_list.hpp"
#include "mods/required_mods.hpp"
#include "neoforge/loader_profile.hpp"

namespace kyv::lib {
namespace fs = std::filesystem;

namespace {

// Records whose writer cannot fail here (no floating-point value but the settings' volume, which
// is checked finite on every way in); a failure is a broken invariant.
template <class T>
nlohmann::ordered_json tree_of(const T& value) {
  auto tree = json::to_json(value);
  if (!tree) {
    fmt::print(stderr, "writing a snapshot part failed: {}\n", tree.error().description);
    std::abort();
  }
  return std::move(*tree);
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A damaged record must not keep the player from the sign-in that replaces it: the snapshot goes
// on signed out.
auth::AccountCheck account_or_none(AppState& state) {
  auto account = auth::check_account(state.data_dir, *state.secrets, state.clocks.system());
  if (account) {
    warn_on_change(state, state.account_warning, std::nullopt);
    return std::move(*account);
  }
  const auto& e = account.error();
  warn_on_change(state, state.account_warning,
                 fmt::format("Account record cannot be read, treated as signed out: {}{}", e.message,
                             e.detail ? fmt::format(" ({})", *e.detail) : std::string()));
  return {};
}

}  // namespace

std::string_view launch_state(const LaunchFacts& facts) {
  if (facts.game_running) return "running";
  if (facts.operation_active) return facts.stage.find("Провер") != std::string_view::npos ? "verify" : "launching";
  if (!facts.installed) return "install";
  if (facts.pack_unknown) return "update";
  // A waiting pack update brings every file of the new pack, so it also mends what the check finds
  // missing: between a release and its update the new pack's files are not there yet.
  if (facts.update_available) return "update";
  if (facts.required_files_bad) return "repair";
  return "ready";
}

neoforge::LoaderState profile_state(const fs::path& game_dir, const config::AppConfig& config) {
  const auto versions = game_dir / "versions";
  if (!is_file(versions / config.minecraft_version / (config.minecraft_version + ".json"))) {
    return neoforge::LoaderState::not_installed;
  }
  return neoforge::loader_state(game_dir, config);
}

std::vector<models::JavaInstallation> java_runtimes(AppState& state, const settings::UserSettings& settings) {
  std::optional<fs::path> java_path;
  if (settings.java_path) java_path = fs::path(*settings.java_path);
  return java::detect_java(java_path, state.data_dir, state.config.java_major_version, state.java_search);
}

void probe_java_ahead(const std::shared_ptr<AppState>& state) {
  std::thread([state] { (void)java_runtimes(*state, state->settings.current()); }).detach();
}

Result<LauncherSnapshot> build_snapshot(AppState& state) {
  const fs::path game_dir = game_directory(state);
  const settings::UserSettings settings = state.settings.current();
  auto pack = current_pack(state, game_dir);
  const manifests::ModpackManifest& manifest = pack.manifest;

  // A game folder on a drive that is gone or read-only must not take the pages away: the player
  // needs them to choose another folder. The mod list is then empty and the launch state asks
  // for an install or a repair, whose own run answers the error that stands in the way.
  // While the pack is unknown its jars are listed, but as no one's: none can be switched or deleted.
  // While an update waits, the list describes the installed files, which the switches move.
  auto mods = pack.unknown ? mods::scan_unchecked(game_dir, &state.mod_files)
                           : mods::scan(game_dir, pack.listed(), &state.mod_files);
  const bool mods_unreadable = !mods.has_value();
  std::optional<LauncherError> mods_problem;
  if (mods_unreadable) {
    const auto& e = mods.error();
    warn_on_change(state, state.mods_warning,
                   fmt::format("Mod folders cannot be listed: {}{}", e.message,
                               e.detail ? fmt::format(" ({})", *e.detail) : std::string()));
    mods_problem = std::move(mods.error());
    mods = std::vector<manifests::ModEntry>();
  } else {
    warn_on_change(state, state.mods_warning, std::nullopt);
  }

  auto java = java_runtimes(state, settings);

  auto account = account_or_none(state);

  const bool game_runs = game_running(state, game_dir);

  const auto bad_files =
      pack.unknown ? std::vector<std::string>()
                   : mods::verify_required_mods(game_dir, manifest, &state.mod_files, file_check_parallelism(settings));
  // A loader whose profile fails its check is not installed; one missing a library asks for the
  // repair that puts it back. Neither is ready to play.
  const auto profile = profile_state(game_dir, state.config);
  const bool update_available = pack.update_available();
  auto install = state.install->copy();

  LauncherSnapshot snapshot;
  snapshot.launch_state = launch_state({.game_running = game_runs,
                                        .operation_active = install.active,
                                        .stage = install.stage,
                                        .installed = profile != neoforge::LoaderState::not_installed,
                                        .required_files_bad = mods_unreadable || !bad_files.empty() ||
                                                              profile == neoforge::LoaderState::libraries_missing,
                                        .update_available = update_available,
                                        .pack_unknown = pack.unknown.has_value()});
  snapshot.modpack = {
      .pack_name = manifest.pack_name,
      .pack_version = manifest.pack_version,
      .minecraft_version = manifest.minecraft_version,
      .loader_version = manifest.loader_version,
      .installed_mods = static_cast<std::uint64_t>(
          std::count_if(mods->begin(), mods->end(), [](const manifests::ModEntry& m) { return m.installed; })),
      .total_mods = static_cast<std::uint64_t>(
          std::count_if(manifest.mods.begin(), manifest.mods.end(),
                        [](const manifests::ModEntry& m) { return m.side != manifests::ModSide::server; })),
      .update_available = update_available,
      .change_log = manifest.change_log,
  };
  snapshot.config = state.config;
  snapshot.server = state.server_status.copy();
  snapshot.mods = std::move(*mods);
  snapshot.java = std::move(java);
  snapshot.account = std::move(account.account);
  snapshot.account_problem = std::move(account.store_problem);
  snapshot.server_pack_refusal = std::move(pack.refusal);
  snapshot.pack_unknown = std::move(pack.unknown);
  snapshot.mods_problem = std::move(mods_problem);
  snapshot.game_end = state.game_end.copy();
  snapshot.install = std::move(install);
  snapshot.instance_path = settings.game_directory;
  snapshot.settings = settings;
  snapshot.settings_reset = state.settings_notice.copy();
  // The game's own output reaches the log as it came; the page gets valid text.
  for (auto& line : state.log->recent()) snapshot.latest_logs.push_back(common::lossy_utf8(line));
  return snapshot;
}

nlohmann::ordered_json serialize_modpack_summary(const ModpackSummary& s) {
  nlohmann::ordered_json out;
  out["packName"] = s.pack_name;
  out["packVersion"] = s.pack_version;
  out["minecraftVersion"] = s.minecraft_version;
  out["loaderVersion"] = s.loader_version;
  out["installedMods"] = s.installed_mods;
  out["totalMods"] = s.total_mods;
  out["updateAvailable"] = s.update_available;
  out["changeLog"] = s.change_log;
  return out;
}

nlohmann::ordered_json serialize_snapshot(const LauncherSnapshot& s) {
  nlohmann::ordered_json java = nlohmann::ordered_json::array();
  for (const auto& j : s.java) java.push_back(models::serialize_java_installation(j));
  nlohmann::ordered_json out;
  out["config"] = tree_of(s.config);
  out["launchState"] = s.launch_state;
  out["server"] = server_status::serialize_server_status(s.server);
  out["modpack"] = serialize_modpack_summary(s.modpack);
  out["mods"] = manifests::serialize_mod_list(s.mods);
  out["java"] = std::move(java);
  out["account"] = auth::serialize_account_entry(s.account);
  out["accountProblem"] = s.account_problem ? serialize_launcher_error(*s.account_problem) : nullptr;
  out["serverPackRefusal"] = s.server_pack_refusal ? serialize_launcher_error(*s.server_pack_refusal) : nullptr;
  out["packUnknown"] = s.pack_unknown ? serialize_launcher_error(*s.pack_unknown) : nullptr;
  out["modsProblem"] = s.mods_problem ? serialize_launcher_error(*s.mods_problem) : nullptr;
  if (s.game_end) {
    out["gameEnd"] = {{"endedAt", s.game_end->ended_at}, {"error", serialize_launcher_error(s.game_end->error)}};
  } else {
    out["gameEnd"] = nullptr;
  }
  out["install"] = models::serialize_install_state(s.install);
  out["settings"] = tree_of(s.settings);
  out["settingsReset"] = s.settings_reset ? serialize_launcher_error(*s.settings_reset) : nullptr;
  out["instancePath"] = s.instance_path;
  out["latestLogs"] = s.latest_logs;
  return out;
}

CommandAnswer snapshot_answer(AppState& state) {
  auto snapshot = build_snapshot(state);
  if (!snapshot) return fail(std::move(snapshot.error()));
  return serialize_snapshot(*snapshot);
}

}  // namespace kyv::lib
