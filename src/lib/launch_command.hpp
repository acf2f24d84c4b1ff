#pragma once
// launch_game: the launch's steps (launch_pipeline.hpp) run as one long operation.
#include "lib/command_answer.hpp"

namespace kyv::lib {

struct AppState;

// Runs as one long operation: it waits for a running install, update or mod change, and a second
// launch waits for it. Answers null once the game has run past its early-exit watch (it is then
// in the game slot, where the snapshot and stop_game find it), else the failing step's error.
[[nodiscard]] CommandAnswer launch_game_command(AppState& state);

}  // namespace kyv::lib
