#pragma once
// The diagnostics archive a player sends to support: the launcher's log, the game's latest log
// and the settings with secrets masked, the installed-modpack record as it is, and a short
// description of the system, in one ZIP file.
#include <chrono>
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

// One file to pack: left out when `source` is not a regular file.
struct ArchiveEntry {
  std::filesystem::path source;
  std::string name;     // the entry's name inside the archive
  bool masked = false;  // read as text (invalid UTF-8 replaced) and passed through redact
};

// "kyv-talma-diagnostics-<UTC time as %Y%m%dT%H%M%SZ>.zip".
[[nodiscard]] std::string archive_file_name(std::chrono::system_clock::time_point now);

// "os=<os>\narch=<architecture>\nlauncher=<version>\n" of this build.
[[nodiscard]] std::string system_text();

// Creates (or empties) the archive file and writes the entries that exist, in order, then
// "system.txt". A source that exists but cannot be read fails the whole export, and a failed
// export removes the archive it began. Errors: IO_ERROR naming the step, DIAGNOSTICS_ZIP when the
// ZIP writer refuses an entry or the end of the archive (with the system's cause of a failed write).
// `warn` is handed one line for each masked entry with lines the masking library failed on (each
// such line is archived as "<redacted>").
[[nodiscard]] Result<void> write_archive(const std::filesystem::path& archive_path,
                                         const std::vector<ArchiveEntry>& entries,
                                         const std::function<void(std::string_view)>& warn = {});

// DIAGNOSTICS_ZIP "Не удалось завершить диагностический архив" with the writer's error text.
[[nodiscard]] LauncherError archive_finish_error(std::string_view zip_error_text);

}  // namespace kyv::diagnostics
