#pragma once
// The logs page's two support commands: the diagnostics archive and the log folder. Neither takes
// the operation lock, so both work while an install or update runs.
#include <filesystem>
#include <functional>

#include "lib/command_answer.hpp"

namespace kyv::lib {

struct AppState;

// export_diagnostics: packs the launcher log, the game's latest log, the settings (masked) and
// the installed record into "diagnostics/kyv-talma-diagnostics-<UTC time>.zip" in the data folder
// and answers {"path","size"}. Exports run one at a time; an archive appears only whole, and one of
// the same second (of another launcher, too) is never replaced: the later is "<name>-2.zip".
[[nodiscard]] CommandAnswer export_diagnostics_command(AppState& state);

// Shows a folder to the player; the platform's file browser in the program.
using FolderOpener = std::function<Result<void>(const std::filesystem::path& folder)>;

// open_logs: opens the launcher log's folder ("." when its path has none); OPEN_LOGS_FAILED
// with the opener's error text when that fails.
[[nodiscard]] CommandAnswer open_logs(AppState& state, const FolderOpener& opener);
[[nodiscard]] CommandAnswer open_logs_command(AppState& state);

}  // namespace kyv::lib
