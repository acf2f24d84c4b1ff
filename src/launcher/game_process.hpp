#pragma once
// The game's Java process: its start with the early-exit watch, the two pumps that copy its output
// into the launcher log, and its stop on request. The running game lives in a slot (none or one
// process) that the launch fills, the stop empties and the snapshot clears once the game ended.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/unique_fd.hpp"
#include "error/launcher_error.hpp"
#include "launcher/game_slot.hpp"
#include "launcher/launch_plan.hpp"
#include "logging/launcher_log.hpp"
#include "platform/environment.hpp"
#include "processes/child_process.hpp"

namespace kyv::launcher {

inline constexpr std::chrono::seconds kEarlyExitWatch{4};
inline constexpr std::string_view kEarlyWindowDarkVariable = "FML_EARLY_WINDOW_DARK";

struct GameStartContext {
  std::shared_ptr<logging::LauncherLog> log;
  // The launcher's own environment, which the game inherits.
  platform::Environment environment;
  // Where the argument file is written (the data folder: the user's own).
  std::filesystem::path argument_folder;
  std::chrono::milliseconds watch = kEarlyExitWatch;
};

// Holds the slot's lock from the check for a running game to the end of the watch. The game gets
// its arguments through an argument file that is removed when the watch ends, the launcher's
// environment plus the plan's plus FML_EARLY_WINDOW_DARK=1, the game folder as working folder,
// the null device as input, and besides descriptors 0-2 only its folder's game lock (as 3; see
// game_lock.hpp), which it holds from then on.
//   GAME_ALREADY_RUNNING   the slot holds a game that still runs, or a game holds the game folder
//                          (nothing is started)
//   GAME_EXITED_EARLY      the game ended during the watch (its output still reaches the log)
//   IO_ERROR               "проверить игровой процесс", "запустить Minecraft", "проверить запуск Minecraft"
[[nodiscard]] Result<void> start_game_process(GameSlot& slot, const LaunchPlan& plan, const GameStartContext& context);

// Copies one output stream line by line into the log at `level` until it ends, on a thread of its
// own. Bytes that are not UTF-8 are replaced, so one bad line does not silence the stream; the
// pipe is closed when the pump stops, so the game never blocks on a pipe nobody reads.
void pump_game_output(common::UniqueFd pipe, const std::shared_ptr<logging::LauncherLog>& log, logging::LogLevel level);

// Kills the game in the slot with SIGKILL (the game's process only, not what it started), reaps
// it and empties the slot. With no game of its own running, the game that holds `game_folder`
// (started by another launcher, or by this one before it was started again) is killed the same
// way, through a handle on the process its record names, so a process that only reuses its pid is
// never signalled. No game at all is no error.
//   IO_ERROR "остановить Minecraft"  the kill or the wait failed (the slot keeps its process)
//   GAME_PROCESS_UNKNOWN             a game holds the folder, but no living process is recorded
[[nodiscard]] Result<void> stop_game(GameSlot& slot, const std::filesystem::path& game_folder,
                                     logging::LauncherLog& log);

// "1" for an exit code, "signal 9" for a process a signal ended.
[[nodiscard]] std::string exit_status_text(const processes::ExitStatus& status);

}  // namespace kyv::launcher
