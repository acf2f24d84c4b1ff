#include "lib/operation_commands.hpp"

#include "lib/app_state.hpp"

namespace kyv::lib {

CommandAnswer cancel_install_command(AppState& state) {
  state.cancel->store(true);
  state.log->write(logging::LogLevel::kWarn, "Installation cancellation requested");
  return nullptr;
}

}  // namespace kyv::lib
