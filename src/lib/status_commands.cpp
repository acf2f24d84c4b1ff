#include "lib/status_commands.hpp"

#include <future>
#include <utility>

#include "lib/app_state.hpp"
#include "lib/current_pack.hpp"
#include "lib/snapshot.hpp"

namespace kyv::lib {
namespace {

// The game server's status now; a failure is the offline status stamped now, with `on_failure`
// told the error first.
template <class OnFailure>
server_status::ServerStatus query_status(const AppState& state, OnFailure on_failure) {
  server_status::StatusQueryOptions options;
  options.clock = state.clocks.system;
  auto status = server_status::query_server_status(state.config.server_address, options);
  if (status) return std::move(*status);
  on_failure(status.error());
  return server_status::ServerStatus::offline(state.clocks.system());
}

}  // namespace

CommandAnswer install_state_command(AppState& state) { return models::serialize_install_state(state.install->copy()); }

CommandAnswer bootstrap_command(AppState& state) {
  // The launcher view waits for this answer: the game server is asked while the manifest is
  // fetched. An unreachable game server is normal at start (the player may be offline): no log line.
  auto status = std::async(std::launch::async, [&state] { return query_status(state, [](const LauncherError&) {}); });
  refresh_server_pack(state);
  state.server_status.replace(status.get());
  return snapshot_answer(state);
}

CommandAnswer check_server_command(AppState& state) {
  state.server_status.replace(query_status(state, [&state](const LauncherError& e) {
    state.log->write(logging::LogLevel::kWarn, "Server status check failed: " + e.text());
  }));
  return snapshot_answer(state);
}

CommandAnswer refresh_snapshot_command(AppState& state) { return snapshot_answer(state); }

}  // namespace kyv::lib
