#include "lib/app_state.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "error/error_codes.hpp"
#include "kyv/deployment.hpp"

#include "auth/account.hpp"
#include "common/files.hpp"
#include "diagnostics/archive.hpp"
#include "downloads/verified_record.hpp"
#include "launcher/argument_file.hpp"
#include "lib/settings_commands.hpp"
#include "manifests/builtin_manifest.hpp"
#include "platform/os.hpp"
#include "platform/volumes.hpp"

namespace kyv::lib {
namespace {

LauncherError data_dir_unavailable() { return listed_error("DATA_DIR_UNAVAILABLE"); }

// The data folder with every missing parent, for the player alone (0700); an existing folder is
// accepted.
Result<void> create_data_dir(const std::filesystem::path& dir) {
  if (auto ec = common::ensure_private_folder(dir)) return fail(error::io_error("создать папку приложения", ec));
  return {};
}

// The data folder and what it holds of the player (the account record, the settings, the launcher
// log and the diagnostics archives, with their folders), the player's alone from this start on
// where an earlier release left them readable by everyone. The game folders, in the data folder or
// chosen elsewhere, are the game's and left as they are.
void restrict_player_files(const std::filesystem::path& dir) {
  common::restrict_to_owner(dir);
  common::restrict_to_owner(dir / auth::kAccountFileName);
  common::restrict_to_owner(dir / settings::kSettingsFileName);
  const auto logs = dir / kLogsFolderName;
  common::restrict_to_owner(logs);
  common::restrict_to_owner(logs / logging::kLogFileName);
  common::restrict_to_owner(logs / logging::kRotatedLogFileName);
  const auto archives = dir / diagnostics::kDiagnosticsFolder;
  common::restrict_to_owner(archives);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(archives, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".zip") common::restrict_to_owner(it->path());
  }
}

// What exports cut off left (a launcher killed while it wrote an archive) goes; an archive another
// launcher on this data folder still writes stays.
void remove_unfinished_archives(const std::filesystem::path& dir, logging::LauncherLog& log) {
  const auto removed = diagnostics::remove_unfinished_archives(dir / diagnostics::kDiagnosticsFolder);
  if (removed > 0) {
    log.write(logging::LogLevel::kInfo,
              fmt::format("Removed {} unfinished diagnostics archive{}", removed, removed == 1 ? "" : "s"));
  }
}

// A launcher that ended while it started the game left the game's command line, the access token
// on it, in an argument file of the data folder.
void remove_stale_argument_files(const std::filesystem::path& dir, logging::LauncherLog& log) {
  if (const auto removed = launcher::remove_stale_argument_files(dir)) {
    log.write(logging::LogLevel::kInfo, fmt::format("Stale game argument files removed: {}", removed));
  }
}

}  // namespace

AppState::AppState(AppStateParts parts)
    : data_dir(std::move(parts.data_dir)),
      config(std::move(parts.config)),
      settings(data_dir, std::move(parts.home), std::move(parts.settings), parts.settings_file_unread),
      built_in_pack(std::move(parts.built_in_pack)),
      server_status(std::move(parts.server_status)),
      install(std::make_shared<Guarded<models::InstallState>>(models::InstallState::idle())),
      transferred(std::make_shared<std::atomic<std::uint64_t>>(0)),
      downloader(std::move(parts.downloader)),
      log(std::move(parts.log)),
      clocks(std::move(parts.clocks)),
      secrets(std::move(parts.secrets)),
      java_search(std::move(parts.java_search)),
      free_space(std::move(parts.free_space)),
      digests(std::make_shared<downloads::DigestCache>(
          downloads::DigestCache::RecordOptions{
              .file = data_dir / downloads::kVerifiedRecordName,
              .warn = [log = log](std::string_view line) { log->write(logging::LogLevel::kWarn, line); },
              .info = [log = log](std::string_view line) { log->write(logging::LogLevel::kInfo, line); }},
          clocks.system)),
      mod_files(digests, clocks.system),
      settings_notice(std::move(parts.settings_notice)) {}

models::ProgressCallback AppState::install_progress() const {
  return make_progress_callback(progress_target(), clocks.monotonic);
}

std::filesystem::path game_directory(const AppState& state) {
  return std::filesystem::path(state.settings.current().game_directory);
}

void warn_on_change(AppState& state, Guarded<std::string>& last, const std::optional<std::string>& line) {
  if (!line) {
    last.replace(std::string());
    return;
  }
  const bool changed = last.write([&line](std::string& seen) { return std::exchange(seen, *line) != *line; });
  if (changed) state.log->write(logging::LogLevel::kWarn, *line);
}

void set_install_stage(const AppState& state, std::string_view stage, std::uint64_t total, bool flag) {
  set_install_stage(state.progress_target(), stage, total, flag);
}

Result<std::shared_ptr<AppState>> init_app_state(const StartOptions& options) {
  auto data_dir = platform::data_folder(options.environment);
  if (!data_dir) return fail(data_dir_unavailable());
  if (auto created = create_data_dir(*data_dir); !created) return fail(std::move(created.error()));
  restrict_player_files(*data_dir);
  // The built-in configuration, or "launcher.config.json" replacing it whole; checked.
  auto config = config::load_app_config(*data_dir);
  if (!config) return fail(std::move(config.error()));
  // "settings.json" read and checked, or the defaults for the data folder's "instance" folder
  // (also in place of a file that cannot be used, which is moved aside).
  auto home = platform::home_folder(options.environment);
  auto settings = settings::load_user_settings(*data_dir, home);
  auto built_in =
      options.built_in_pack ? Result<manifests::ModpackManifest>(*options.built_in_pack) : manifests::local_manifest();
  if (!built_in) return fail(std::move(built_in.error()));

  auto downloader = downloads::Downloader::create(options.downloader);
  if (!downloader) return fail(std::move(downloader.error()));

  auto log = logging::LauncherLog::create(*data_dir / kLogsFolderName, options.clocks.system);
  if (!log) return fail(std::move(log.error()));
  const std::string initialized =
      fmt::format("{} {} initialized", deployment::product_name, deployment::product_version);
  if (auto rotated = (*log)->rotated_bytes()) {
    (*log)->write(logging::LogLevel::kInfo, fmt::format("{}; the previous log ({} bytes) was moved to {}", initialized,
                                                        *rotated, logging::kRotatedLogFileName));
  } else {
    (*log)->write(logging::LogLevel::kInfo, initialized);
  }
  if (const auto& aside = (*log)->set_aside()) (*log)->write(logging::LogLevel::kWarn, *aside);
  if (settings.warning) (*log)->write(logging::LogLevel::kWarn, *settings.warning);
  remove_unfinished_archives(*data_dir, **log);
  remove_stale_argument_files(*data_dir, **log);

  auto java_search = options.java_search.value_or(java::JavaSearch::for_this_machine(options.environment));
  if (!java_search.cache) {
    java_search.cache = std::make_shared<java::ProbeCache>();
    java_search.cache->keep_answers_in(*data_dir / java::ProbeCache::kStoreName);
  }
  auto state = std::make_shared<AppState>(AppStateParts{
      .data_dir = std::move(*data_dir),
      .config = std::move(*config),
      .settings = std::move(settings.settings),
      .settings_file_unread = settings.file_unread,
      .settings_notice = std::move(settings.notice),
      .home = std::move(home),
      .built_in_pack = std::move(*built_in),
      .server_status = server_status::ServerStatus::offline(options.clocks.system()),
      .downloader = std::move(*downloader),
      .log = std::move(*log),
      .clocks = options.clocks,
      .secrets = options.secrets != nullptr ? options.secrets : platform::system_secret_store(),
      .java_search = std::move(java_search),
      .free_space = options.free_space ? options.free_space : SpaceProbe(platform::available_bytes),
  });
  remove_stale_settings_parts(*state);
  return state;
}

}  // namespace kyv::lib
