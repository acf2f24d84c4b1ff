#include "lib/game_commands.hpp"

#include "lib/app_state.hpp"
#include "processes/game_process.hpp"

namespace kyv::lib {

CommandAnswer stop_game_command(AppState& state) {
  if (auto stopped = processes::stop_game(state.game, *state.log); !stopped) return fail(std::move(stopped.error()));
  return nlohmann::ordered_json(nullptr);
}

}  // namespace kyv::lib
