/*
 * Builds the application state at start-up, writing any failure to the given stream and returning
 * a null pointer.
 */
#include "lib/run.hpp"

#include <iostream>

namespace kyv::lib {

std::shared_ptr<AppState> start_or_report(const StartOptions& options, std::ostream& err) {
  auto state = init_app_state(options);
  if (!state) {
    err << "failed to initialize KYV TALMA Launcher: " << state.error().text() << std::endl;
    return nullptr;
  }
  return std::move(*state);
}

}  // namespace kyv::lib
