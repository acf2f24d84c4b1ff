#pragma once
// Commands that read the launcher's state without taking the operation lock: they answer while a
// long operation runs.
#include "lib/command_answer.hpp"

namespace kyv::lib {

struct AppState;

// install_state: a copy of the progress record, taken under its read lock.
[[nodiscard]] CommandAnswer install_state_command(AppState& state);

// bootstrap: the server's manifest made current (or the current one kept after a WARN line), the
// game server checked (a failure silently gives the offline status), then the snapshot.
[[nodiscard]] CommandAnswer bootstrap_command(AppState& state);

// check_server: the game server checked again (a failure logs WARN "Server status check failed: "
// and gives the offline status), then the snapshot.
[[nodiscard]] CommandAnswer check_server_command(AppState& state);

// refresh_snapshot: the snapshot.
[[nodiscard]] CommandAnswer refresh_snapshot_command(AppState& state);

}  // namespace kyv::lib
