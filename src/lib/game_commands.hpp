#pragma once
// Commands of the running game.
#include <filesystem>
#include <string>

#include "error/launcher_error.hpp"
#include "lib/command_answer.hpp"

namespace kyv::lib {

struct AppState;

// A game of this launcher that ended badly after its start, for the page to tell once: when the
// launcher noticed (RFC 3339), and what to tell (GAME_EXITED). Kept until the next launch.
struct GameEndNotice {
  std::string ended_at;
  LauncherError error;

  friend bool operator==(const GameEndNotice&, const GameEndNotice&) = default;
};

// stop_game: kills the game in the slot and empties it, or else the game that holds the game folder
// (another launcher's, or this one's from before it was started again); waits while a launch
// watches its start.
// Takes only the slot's lock, so it runs beside an install or an update.
[[nodiscard]] CommandAnswer stop_game_command(AppState& state);

// Whether a game runs: this launcher's own (a game found ended is logged, its slot freed and, when
// it ended badly, its notice kept in the state), or one that holds `game_folder` (started by
// another launcher, or by this one before it was started again). A folder that cannot be looked at
// counts as holding none; a launch would find out.
[[nodiscard]] bool game_running(AppState& state, const std::filesystem::path& game_folder);

}  // namespace kyv::lib
