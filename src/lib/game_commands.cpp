#include "lib/game_commands.hpp"

#include "launcher/game_lock.hpp"
#include "launcher/game_process.hpp"
#include "lib/app_state.hpp"

namespace kyv::lib {

CommandAnswer stop_game_command(AppState& state) {
  if (auto stopped = launcher::stop_game(state.game, game_directory(state), *state.log); !stopped)
    return fail(std::move(stopped.error()));
  return nlohmann::ordered_json(nullptr);
}

bool game_running(AppState& state, const std::filesystem::path& game_folder) {
  if (state.game.lock().check(*state.log) == launcher::GameCheck::running) return true;
  const auto found = launcher::look_for_game(game_folder, "проверить игровой процесс");
  return found && found->running;
}

}  // namespace kyv::lib
