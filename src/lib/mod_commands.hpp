#pragma once
// The player's mod commands. Each holds the operation lock and a read lock on the current
// manifest for its whole run, working on a copy of the manifest: a manifest refresh waits for a
// running mod command, and no install, update or launch changes the folders meanwhile.
#include <string>

#include "lib/command_answer.hpp"

namespace kyv::lib {

struct AppState;

// add_user_mod: the new mod's entry.
[[nodiscard]] CommandAnswer add_user_mod_command(AppState& state, const std::string& path);
// set_mod_enabled: the mod list after the change.
[[nodiscard]] CommandAnswer set_mod_enabled_command(AppState& state, const std::string& id, bool enabled);
// delete_user_mod: the mod list after the removal.
[[nodiscard]] CommandAnswer delete_user_mod_command(AppState& state, const std::string& id);

}  // namespace kyv::lib
