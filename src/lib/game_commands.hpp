#pragma once
// Commands of the running game.
#include "lib/command_answer.hpp"

namespace kyv::lib {

struct AppState;

// stop_game: kills the game in the slot and empties it; waits while a launch watches its start.
// Takes only the slot's lock, so it runs beside an install or an update.
[[nodiscard]] CommandAnswer stop_game_command(AppState& state);

}  // namespace kyv::lib
