#include "lib/run.hpp"

#include <cstdlib>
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

int run(int argc, char** argv) {
  (void)argc;
  (void)argv;
  StartOptions options;
  options.environment = platform::Environment::from_process();
  auto state = start_or_report(options, std::cerr);
  if (!state) return kAbnormalExit;

  // Window shell (added with src/shell): register the dialog, opener and single-instance
  // facilities, hand `state` over, install command_handler(state), build the application
  // context on its own 8 MiB thread and run the event loop, answering its exit status.
  return EXIT_SUCCESS;
}

}  // namespace kyv::lib
