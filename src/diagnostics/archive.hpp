#pragma once
// The diagnostics archive a player sends to support: the launcher's log, the game's latest log
// and the settings with secrets masked, the installed-modpack record as it is, and a short
// description of the system, in one ZIP file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error/launcher_error.hpp"

namespace kyv::diagnostics {

inline constexpr std::string_view kDiagnosticsFolder = "diagnostics";
inline constexpr std::string_view kSystemEntryName = "system.txt";
// Every entry: deflate at this level, owner read and write only, no modification time (so the
// ZIP format's earliest date, 1980-01-01 00:00:00).
inline constexpr int kDeflateLevel = 6;
inline constexpr unsigned kEntryMode = 0600;
// Of a larger file only its last part is packed (from its first whole line on), so a game that
// wrote gigabytes of log still gives an archive in seconds.
inline constexpr std::uint64_t kLargestEntryBytes = 32 * 1024 * 1024;

// One file to pack: `inside` below `root`. The root (the data folder, the game folder) may be a
// link the player made; below it nothing is followed, so a link put in a log's place never brings
// another file into the archive.
struct ArchiveEntry {
  std::filesystem::path root;
  std::filesystem::path inside;
  std::string name;     // the entry's name inside the archive
  bool masked = false;  // read as text (invalid UTF-8 replaced) and passed through redact
};

// "kyv-talma-diagnostics-<UTC time as %Y%m%dT%H%M%SZ>.zip".
[[nodiscard]] std::string archive_file_name(std::chrono::system_clock::time_point now);

// "os=<os>\narch=<architecture>\nlauncher=<version>\n" of this build.
[[nodiscard]] std::string system_text();

// Writes the entries that exist, in order, then "system.txt", into a file beside `archive_path`
// under a name of its own (kept locked while it is written), and only once it is whole gives it
// its name: `archive_path`, or "<name>-2.zip", "-3", ... when an archive of that name already
// stands (two launchers exporting in the same second), never replacing one. Answers where the
// archive went. A source that is missing or no regular file is left out; one that is a link or
// cannot be read is left out too and named in "system.txt" and in a line to `warn`; a source
// larger than kLargestEntryBytes keeps its last part, which its entry, "system.txt" and `warn`
// say. Errors: IO_ERROR naming the step, DIAGNOSTICS_ZIP when the ZIP writer refuses an entry or
// the end of the archive (with the system's cause of a failed write); nothing is left behind then.
// `warn` is also handed one line for each masked entry with lines the masking library failed on
// (each such line is archived as "<redacted>").
[[nodiscard]] Result<std::filesystem::path> write_archive(const std::filesystem::path& archive_path,
                                                          const std::vector<ArchiveEntry>& entries,
                                                          const std::function<void(std::string_view)>& warn = {});

// Removes from `folder` what exports cut off left (a launcher killed or a machine stopped while it
// wrote): the temporary files of archives that no export still writes. Answers how many went.
std::size_t remove_unfinished_archives(const std::filesystem::path& folder) noexcept;

// DIAGNOSTICS_ZIP "Не удалось завершить диагностический архив" with the writer's error text.
[[nodiscard]] LauncherError archive_finish_error(std::string_view zip_error_text);

}  // namespace kyv::diagnostics
