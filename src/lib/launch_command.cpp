/*
 * Runs the launch pipeline as one operation of kind kLaunchGame.
 */
#include "lib/launch_command.hpp"

#include <utility>

#include "lib/launch_pipeline.hpp"
#include "lib/operation.hpp"

namespace kyv::lib {

CommandAnswer launch_game_command(AppState& state) {
  auto launched = run_operation(state, OperationKind::kLaunchGame,
                                [&state](Operation& operation) { return launch_game_pipeline(state, operation); });
  // Both a refusal from run_operation and a step's failure are returned as they are.
  if (!launched) return fail(std::move(launched.error()));
  return nullptr;
}

}  // namespace kyv::lib
