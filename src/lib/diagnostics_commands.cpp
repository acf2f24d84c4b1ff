/*
 * Builds the diagnostics archive and opens the launcher log's folder for the player.
 * export_diagnostics_command creates the private diagnostics folder, lists four entries: the
 * launcher log, the game's latest log, the settings file and the installed manifest. It then names
 * and writes the archive while holding state.diagnostics_export, and answers the archive's path
 * and size. open_logs passes the log's folder to an opener given by the caller, and
 * open_logs_command gives it the platform one.
 */
#include "lib/diagnostics_commands.hpp"

#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "common/files.hpp"
#include "common/utf8.hpp"
#include "diagnostics/archive.hpp"
#include "error/error_codes.hpp"
#include "lib/app_state.hpp"
#include "logging/launcher_log.hpp"
#include "manifests/manifest_sources.hpp"
#include "platform/opener.hpp"
#include "settings/user_settings.hpp"

namespace kyv::lib {
namespace fs = std::filesystem;

namespace {

// A bare file name has an empty parent, so "launcher.log" gives "." and callers always get a
// folder they can open or read from.
fs::path folder_of(const fs::path& file) {
  auto parent = file.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Warnings from the writer go to the launcher log at warn level. Only an exception that escapes
// the writer becomes DIAGNOSTICS_TASK, carrying e.what() as its detail.
Result<fs::path> write_archive_task(const fs::path& archive_path, const std::vector<diagnostics::ArchiveEntry>& entries,
                                    logging::LauncherLog& log) {
  // The writer does its own error handling; what escapes it (memory exhausted) is the task's failure.
  try {
    return diagnostics::write_archive(archive_path, entries,
                                      [&log](std::string_view line) { log.write(logging::LogLevel::kWarn, line); });
  } catch (const std::exception& e) {
    return fail(listed_error("DIAGNOSTICS_TASK").with_detail_str(e.what()));
  }
}

}  // namespace

CommandAnswer export_diagnostics_command(AppState& state) {
  const auto game_dir = game_directory(state);
  const auto log_folder = folder_of(state.log->path());

  const auto folder = state.data_dir / diagnostics::kDiagnosticsFolder;
  // The archives hold the player's logs and settings: their folder is the player's alone.
  std::error_code ec = common::ensure_private_folder(folder);
  // Nothing is listed or written when the folder cannot be made private.
  if (ec) return fail(error::io_error("создать папку диагностики", ec));

  const std::vector<diagnostics::ArchiveEntry> entries = {
      {log_folder, logging::kLogFileName, "logs/launcher.log", true},
      {game_dir, fs::path("logs") / "latest.log", "logs/minecraft-latest.log", true},
      {state.data_dir, settings::kSettingsFileName, "settings.json", true},
      {game_dir, fs::path(manifests::kLauncherFolder) / manifests::kInstalledManifestName, "installed-manifest.json",
       false},
  };

  // Exports run one at a time because they share this mutex. Taking the time after the lock keeps
  // two waiting exports from choosing their names from the same moment.
  const std::lock_guard lock(state.diagnostics_export);
  // The name is taken once the lock is held: a waiting export names its archive by its own turn.
  auto archive_path =
      write_archive_task(folder / diagnostics::archive_file_name(state.clocks.system()), entries, *state.log);
  if (!archive_path) return fail(std::move(archive_path.error()));
  // The size is read back from the disk after writing. If that read fails, the archive stays on
  // disk but the answer is an io_error.
  const auto size = fs::file_size(*archive_path, ec);
  if (ec) return fail(error::io_error("прочитать диагностический архив", ec));

  nlohmann::ordered_json answer;
  // lossy_utf8 keeps the answer valid JSON even when the native path is not valid UTF-8.
  answer["path"] = common::lossy_utf8(archive_path->native());
  answer["size"] = static_cast<std::uint64_t>(size);
  return answer;
}

CommandAnswer open_logs(AppState& state, const FolderOpener& opener) {
  if (auto opened = opener(folder_of(state.log->path())); !opened) {
    const auto& e = opened.error();
    // The player sees the opener's detail when it has one, and its message otherwise.
    return fail(listed_error("OPEN_LOGS_FAILED").with_detail_str(e.detail.value_or(e.message)));
  }
  return nullptr;
}

// open_logs takes the opener as a parameter, so a different opener can be passed in place of the
// platform's.
CommandAnswer open_logs_command(AppState& state) { return open_logs(state, platform::open_folder); }

}  // namespace kyv::lib
