#pragma once
// Commands of the long operations (install, verify, update, launch) and their cancellation.
#include "lib/command_table.hpp"

namespace kyv::lib {

// cancel_install: raises the shared cancel flag without any lock; the running operation stops
// at its next download. The progress record is left to that operation.
[[nodiscard]] CommandAnswer cancel_install_command(AppState& state);

}  // namespace kyv::lib
