#pragma once
// Commands of the long operations (install, verify, update) and their cancellation. Each long one
// holds the operation lock for its whole run, clears the cancel flag, shows its first stage
// active and cancellable and ends on an inactive closing stage, success or failure.
#include "lib/command_answer.hpp"

namespace kyv::lib {

struct AppState;

// install_profile: the whole installation (see install_pipeline.hpp); a failure is logged.
[[nodiscard]] CommandAnswer install_profile_command(AppState& state);

// verify_profile: checks the required mod files and, when any is missing or damaged, repairs the
// pack with an update against the current manifest. Answers {"restoredFiles": n}, the number of
// files the repair fetched and put in place (0 when everything was in order).
[[nodiscard]] CommandAnswer verify_profile_command(AppState& state);

// update_modpack: makes the server's manifest current (keeping the current one when it cannot be
// fetched) and brings the pack's files in line with it.
[[nodiscard]] CommandAnswer update_modpack_command(AppState& state);

// cancel_install: raises the shared cancel flag without any lock; the running operation stops
// at its next download. The progress record is left to that operation.
[[nodiscard]] CommandAnswer cancel_install_command(AppState& state);

}  // namespace kyv::lib
