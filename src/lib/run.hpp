#pragma once
// Start-up of the program: the application state, before the window shell (src/main.cpp runs
// the shell with the command handler over this state).
#include <memory>
#include <ostream>

#include "lib/app_state.hpp"

namespace kyv::lib {

// Exit status of a start that failed before any window existed.
inline constexpr int kAbnormalExit = 101;

// init_app_state, or on failure "failed to initialize KYV TALMA Launcher: <message>" written to
// `err` and none.
[[nodiscard]] std::shared_ptr<AppState> start_or_report(const StartOptions& options, std::ostream& err);

}  // namespace kyv::lib
