#pragma once
// The one shared state of the launcher: built once at start-up, before the window exists, and
// borrowed by every command call until the process ends. Each part has its own guard; long
// operations serialise on `operation`.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "downloads/digest_cache.hpp"
#include "downloads/downloader.hpp"
#include "error/launcher_error.hpp"
#include "java/java_detection.hpp"
#include "launcher/game_process.hpp"
#include "launcher/game_slot.hpp"
#include "lib/current_pack.hpp"
#include "lib/disk_space.hpp"
#include "lib/game_commands.hpp"
#include "lib/guarded.hpp"
#include "lib/progress.hpp"
#include "logging/launcher_log.hpp"
#include "manifests/manifest.hpp"
#include "models/install_state.hpp"
#include "models/operation_context.hpp"
#include "mods/file_cache.hpp"
#include "platform/environment.hpp"
#include "platform/secret_store.hpp"
#include "server_status/server_status.hpp"
#include "settings/settings_store.hpp"
#include "updater/game_folder_lock.hpp"

namespace kyv::lib {

inline constexpr std::string_view kLogsFolderName = "logs";

// Time sources and waits, passed in so tests need no real time.
struct Clocks {
  std::function<std::chrono::system_clock::time_point()> system = [] { return std::chrono::system_clock::now(); };
  MonotonicClock monotonic = [] { return std::chrono::steady_clock::now(); };
  // How long a launch watches the started game for an early exit.
  std::chrono::milliseconds game_watch = launcher::kEarlyExitWatch;
  launcher::WatchWait wait_game_watch = launcher::wait_whole_watch;
  // How long a long operation waits for a game folder another launcher process works on.
  std::chrono::milliseconds game_folder_wait = updater::kGameFolderWait;
};

// What the state is made from; the progress, the game slot and the locks start empty.
struct AppStateParts {
  std::filesystem::path data_dir;
  config::AppConfig config;
  settings::UserSettings settings;
  // Start-up left "settings.json" as it is (unread, or not set aside).
  bool settings_file_unread = false;
  // What the page tells the player of a "settings.json" start-up could not use as it was.
  std::optional<LauncherError> settings_notice;
  // The user's home folder for the settings checks; none when it cannot be determined.
  std::optional<std::filesystem::path> home;
  manifests::ModpackManifest built_in_pack;
  server_status::ServerStatus server_status;
  downloads::Downloader downloader;
  std::shared_ptr<logging::LauncherLog> log;
  Clocks clocks;
  std::shared_ptr<platform::SecretStore> secrets;
  java::JavaSearch java_search;
  SpaceProbe free_space;
};

struct AppState {
  explicit AppState(AppStateParts parts);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  std::filesystem::path data_dir;
  config::AppConfig config;
  settings::SettingsStore settings;
  // What the last fetch of the server's manifest brought. Which pack is current follows from it,
  // the installed record and the built-in pack, decided by current_pack (current_pack.hpp) alone.
  Guarded<ServerPack> server_pack;
  // The pack built into the program: current only where nothing is installed.
  const manifests::ModpackManifest built_in_pack;
  Guarded<server_status::ServerStatus> server_status;
  std::shared_ptr<Guarded<models::InstallState>> install;
  std::shared_ptr<std::atomic<std::uint64_t>> transferred;
  downloads::Downloader downloader;
  // The player's cancel: raised by cancel_install, cleared when a long operation starts. Only
  // Operation reads it; steps and downloads ask their operation (OperationContext::cancelled).
  models::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  // The running game; see launcher/game_slot.hpp.
  launcher::GameSlot game;
  // How this launcher's last game ended, when it ended badly after its start; none from the next
  // launch on.
  Guarded<std::optional<GameEndNotice>> game_end;
  std::shared_ptr<logging::LauncherLog> log;
  // Held for the whole run of every long operation, so a second one waits for the first.
  std::mutex operation;
  // Held by every command that changes the signed-in account or its secrets (sign-in, registration,
  // the Microsoft sign-in's start and poll, sign-out), by the start-up removal of secrets of no
  // account, and by the launch while it writes the account's secrets and from its last look at the
  // account to the game's start: two changes never interleave their writes, and the game never
  // starts as an account signed out meanwhile. The account module takes no lock of its own.
  std::mutex account_change;
  // Held by export_diagnostics while it names, writes and measures its archive: exports share one
  // file name within a second, so one at a time no two write the same file at once and each
  // answer describes the archive it wrote.
  std::mutex diagnostics_export;
  Clocks clocks;
  // The system's credential store: the account's tokens live there and nowhere else.
  std::shared_ptr<platform::SecretStore> secrets;
  // Where Java runtimes are looked for, with the probe answers kept while an executable is unchanged.
  java::JavaSearch java_search;
  // Asked for the space left where the game is installed.
  SpaceProbe free_space;
  // Digests of the files the checks read, kept while a file is unchanged and, through the record
  // in the data folder (read on first use, written at the end of each long operation), from one
  // start of the launcher to the next. Handed to every check of files in place: the install's
  // downloads, the modpack update's plan, the required-file check and the snapshot.
  std::shared_ptr<downloads::DigestCache> digests;
  // Digests (the ones above) and jar metadata of mod files, kept while a file is unchanged.
  mods::ModFileCache mod_files;
  // The last account-record failure the log was told of, so a damaged record warns once, not on
  // every poll.
  Guarded<std::string> account_warning;
  // The same for a damaged installed record and for mod folders that cannot be listed.
  Guarded<std::string> record_warning;
  Guarded<std::string> mods_warning;
  // Start-up could not use "settings.json" as it was (SETTINGS_RESET): shown on the page until the
  // player saves or resets the settings.
  Guarded<std::optional<LauncherError>> settings_notice;

  // The parts every progress callable shares.
  [[nodiscard]] ProgressTarget progress_target() const { return {install, transferred}; }
  // A new progress callback with a fresh transfer meter.
  [[nodiscard]] models::ProgressCallback install_progress() const;
};

// The game folder: a copy of the settings' gameDirectory, taken under the settings read lock.
[[nodiscard]] std::filesystem::path game_directory(const AppState& state);

// Logs `line` at WARN when it differs from the last one `last` holds; none clears it, so the same
// failure warns again after it has once gone. Polls must not repeat a line every 15 s.
void warn_on_change(AppState& state, Guarded<std::string>& last, const std::optional<std::string>& line);

// Starts a stage of a long operation (see progress.hpp); waits for the progress lock.
void set_install_stage(const AppState& state, std::string_view stage, std::uint64_t total, bool flag);

struct StartOptions {
  // Where the data folder is found (XDG_DATA_HOME, HOME).
  platform::Environment environment;
  Clocks clocks;
  // Test-only trust and routing for the download client; production passes none.
  downloads::DownloaderOptions downloader;
  // None: the system's credential store. Tests may pass one held in memory.
  std::shared_ptr<platform::SecretStore> secrets;
  // None: this machine's search folders and the environment above. Tests name their own folders.
  std::optional<java::JavaSearch> java_search;
  // None: the file system's own answer. Tests that install a game of a few megabytes answer for
  // the machine, whose disk may be nearly full.
  SpaceProbe free_space;
  // None: the pack built into the program. Tests pass a pack whose files their fakes serve.
  std::optional<manifests::ModpackManifest> built_in_pack;
};

// Builds the state: data folder, configuration, settings, built-in manifest, download client,
// log (with its first line), idle progress and offline server status. The first failing step's
// error is the answer; nothing falls back to defaults after a failure.
[[nodiscard]] Result<std::shared_ptr<AppState>> init_app_state(const StartOptions& options);

}  // namespace kyv::lib
