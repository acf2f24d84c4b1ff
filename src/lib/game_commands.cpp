#include "lib/game_commands.hpp"

#include "launcher/game_process.hpp"
#include "lib/app_state.hpp"

namespace kyv::lib {

CommandAnswer stop_game_command(AppState& state) {
  if (auto stopped = launcher::stop_game(state.game, *state.log); !stopped) return fail(std::move(stopped.error()));
  return nlohmann::ordered_json(nullptr);
}

}  // namespace kyv::lib
