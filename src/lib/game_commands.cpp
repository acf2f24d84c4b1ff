/*
 * Stops the game and tells whether one runs. game_running checks this launcher's game slot under
 * its lease and keeps a notice for a bad end. Only when the slot's game is not running does it
 * search for a process holding the game folder.
 */
#include "lib/game_commands.hpp"

#include "common/rfc3339.hpp"
#include "launcher/crash_files.hpp"
#include "launcher/game_lock.hpp"
#include "launcher/game_process.hpp"
#include "lib/app_state.hpp"

namespace kyv::lib {

CommandAnswer stop_game_command(AppState& state) {
  if (auto stopped = launcher::stop_game(state.game, game_directory(state), *state.log); !stopped)
    return fail(std::move(stopped.error()));
  // A null answer means the game was stopped.
  return nlohmann::ordered_json(nullptr);
}

namespace {

// An exit code 0 is the player quitting; anything else (a crash, a kill from outside) is told.
void keep_game_end(AppState& state, const launcher::GameEnd& end) {
  // Only a nonzero exit is kept as a notice.
  if (end.status.success()) return;
  // replace overwrites any earlier notice, and ended_at is when the launcher noticed, not when the
  // process exited.
  state.game_end.replace(GameEndNotice{common::format_rfc3339(state.clocks.system()),
                                       launcher::game_end_error(end, state.data_dir / launcher::kJvmCrashFolder)});
}

}  // namespace

bool game_running(AppState& state, const std::filesystem::path& game_folder) {
  {
    auto lease = state.game.lock();
    const auto seen = lease.check(*state.log);
    // An ended game is taken from the slot whatever the check returned, so its notice is kept
    // once.
    if (auto end = lease.take_end()) keep_game_end(state, *end);
    if (seen == launcher::GameCheck::running) return true;
  }
  const auto found = launcher::look_for_game(game_folder, "проверить игровой процесс");
  // A failed search counts as no game running.
  return found && found->running;
}

}  // namespace kyv::lib
