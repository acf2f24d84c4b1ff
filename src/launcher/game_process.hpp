#pragma once
// The game's Java process: its start with the early-exit watch, the two pumps that copy its output
// into the launcher log, and its stop on request. The running game lives in a slot (none or one
// process) that the launch fills, the stop empties and the snapshot clears once the game ended.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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

// Waits out the early-exit watch of the started game `pid`: the watch's whole length, unless the
// waiter knows the game is past the point the watch is for (a test's stand-in game says when it has
// read its arguments).
using WatchWait = std::function<void(pid_t pid, std::chrono::milliseconds length)>;

// The launcher's own wait: the whole length.
void wait_whole_watch(pid_t pid, std::chrono::milliseconds length);

struct GameStartContext {
  std::shared_ptr<logging::LauncherLog> log;
  // The launcher's own environment, which the game inherits.
  platform::Environment environment;
  // Where the argument file is written (the data folder: the user's own).
  std::filesystem::path argument_folder;
  std::chrono::milliseconds watch = kEarlyExitWatch;
  WatchWait wait_watch = wait_whole_watch;
  // Asked right before the game starts, with `look_guard` held from the question to the start (the
  // launcher's last look at the account the game starts as); its error is the start's answer, and
  // nothing starts. Empty: nothing to ask.
  std::function<Result<void>()> last_look = {};
  std::mutex* look_guard = nullptr;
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

// What the player is told of a game that ended badly after its start (a non-zero exit code, or a
// signal): GAME_EXITED with the exit code, and the way to its crash report (find_crash_report, with
// the JVM's reports in `jvm_crash_folder`) or else to the log.
[[nodiscard]] LauncherError game_end_error(const GameEnd& end, const std::filesystem::path& jvm_crash_folder);

}  // namespace kyv::launcher
