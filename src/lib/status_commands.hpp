#pragma once
// Commands that read the launcher's state without taking the operation lock.
#include "lib/command_table.hpp"

namespace kyv::lib {

// install_state: a copy of the progress record, taken under its read lock.
[[nodiscard]] CommandAnswer install_state_command(AppState& state);

}  // namespace kyv::lib
