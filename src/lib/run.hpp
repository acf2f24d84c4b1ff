#pragma once
// The program: the application state first, then the window shell with the command handler.
#include <memory>
#include <ostream>

#include "lib/app_state.hpp"

namespace kyv::lib {

// Exit status of a start that failed before any window existed.
inline constexpr int kAbnormalExit = 101;

// init_app_state, or on failure "failed to initialize KYV TALMA Launcher: <message>" written to
// `err` and none.
[[nodiscard]] std::shared_ptr<AppState> start_or_report(const StartOptions& options, std::ostream& err);

// The process entry's one call; answers the process exit status.
[[nodiscard]] int run(int argc, char** argv);

}  // namespace kyv::lib
