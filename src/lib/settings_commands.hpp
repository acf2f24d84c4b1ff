#pragma once
// The settings page's two commands. Each writes the game-side options into the game folder the
// settings name, stores the settings ("settings.json" and memory together) and answers the
// snapshot. Neither takes the operation lock: a save may run while an install holds it, and the
// install keeps the copy of the settings it started with.
//
// "settings.json" is stored first, the preference files only once it is. What a failure leaves
// behind:
//   validation                  nothing written
//   storing the settings        nothing written (a WARN line says so)
//   (a preference file that cannot be handled is left as found, with a WARN line, and the command goes on)
//   build_snapshot              everything new; only the answer is the error
#include <filesystem>

#include "error/launcher_error.hpp"
#include "lib/command_answer.hpp"
#include "settings/user_settings.hpp"

namespace kyv::lib {

struct AppState;

// save_settings: the page's settings checked, written into the game folder they name, stored and
// answered with the snapshot.
[[nodiscard]] CommandAnswer save_settings_command(AppState& state, const settings::UserSettings& settings);

// reset_settings: the same with the built-in defaults for the data folder's "instance" folder.
[[nodiscard]] CommandAnswer reset_settings_command(AppState& state);

// The preference step of a launch or an install: writes the game-side options into `game_folder`
// from the settings in force now, under the settings store's writers' lock, so one at a time with
// the two commands above. A save made while
// the operation ran is therefore never undone by the operation's older copy of the settings. A
// file that cannot be handled is left as found, with a WARN line: it never stops the operation.
void apply_current_client_preferences(AppState& state, const std::filesystem::path& game_folder);

// Start-up: removes the temporary files that settings writes cut off (a crash, kill -9) left
// beside "settings.json" and the game folder's preference files, under the settings' lock, so
// never one that another launcher on this data folder is writing. Logs what it removed.
void remove_stale_settings_parts(AppState& state);

}  // namespace kyv::lib
