#include "lib/status_commands.hpp"

#include "lib/app_state.hpp"

namespace kyv::lib {

CommandAnswer install_state_command(AppState& state) { return models::serialize_install_state(state.install->copy()); }

}  // namespace kyv::lib
