/*
 * Builds the idle progress state and turns an InstallState into the JSON object the page polls,
 * with its keys in a fixed order.
 */
#include "models/install_state.hpp"

#include <nlohmann/json.hpp>

namespace kyv::models {

// Every field but the stage keeps its default: zero bytes, no file or ETA, inactive and not
// cancellable.
InstallState InstallState::idle() {
  InstallState s;
  s.stage = kIdleStage;
  return s;
}

nlohmann::ordered_json serialize_install_state(const InstallState& state) {
  // ordered_json keeps insertion order, so the keys come out in the order written below.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["stage"] = state.stage;
  // An absent optional becomes null, e.g. a state with no ETA gives "etaSeconds": null.
  out["currentFile"] = state.current_file ? nlohmann::ordered_json(*state.current_file) : nullptr;
  out["completedBytes"] = state.completed_bytes;
  out["totalBytes"] = state.total_bytes;
  out["speedBytesPerSecond"] = state.speed_bytes_per_second;
  out["etaSeconds"] = state.eta_seconds ? nlohmann::ordered_json(*state.eta_seconds) : nullptr;
  out["active"] = state.active;
  out["cancellable"] = state.cancellable;
  return out;
}

}  // namespace kyv::models
