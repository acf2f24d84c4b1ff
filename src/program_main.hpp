#pragma once
// The program's whole run, shared by kyv-talma-launcher and the end-to-end tests' program: the
// launcher's state first, then GTK's options, the application context and the window shell with
// the command dispatcher behind the page's bridge.
#include <functional>

#include "lib/app_state.hpp"
#include "models/command_reply.hpp"
#include "shell/shell_options.hpp"

namespace kyv {

// Changes the start options before the state is built (the tests' program points the download
// client at the local fakes; the shipped program changes nothing).
using AdjustStart = std::function<void(lib::StartOptions&)>;

// Changes the shell's options and wraps the command handler once GTK's options are read (the
// benchmarks' program times the bridge from the page; the shipped program changes nothing).
using AdjustShell = std::function<void(shell::ShellOptions&, models::CommandHandler&)>;

// Answers the exit status of a start that failed before the window ran; once the window has
// closed, the process ends here without running static destructors under command threads.
int program_main(int argc, char** argv, const AdjustStart& adjust = {}, const AdjustShell& adjust_shell = {});

}  // namespace kyv
