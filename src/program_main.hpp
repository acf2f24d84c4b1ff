#pragma once
// The program's whole run, shared by kyv-talma-launcher and the end-to-end tests' program: the
// launcher's state first, then GTK's options, the application context and the window shell with
// the command dispatcher behind the page's bridge.
#include <functional>

#include "lib/app_state.hpp"

namespace kyv {

// Changes the start options before the state is built (the tests' program points the download
// client at the local fakes; the shipped program changes nothing).
using AdjustStart = std::function<void(lib::StartOptions&)>;

// Answers the exit status of a start that failed before the window ran; once the window has
// closed, the process ends here without running static destructors under command threads.
int program_main(int argc, char** argv, const AdjustStart& adjust = {});

}  // namespace kyv
