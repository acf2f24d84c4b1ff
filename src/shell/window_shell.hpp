#pragma once
// The window shell: one GTK application with the window "main" showing the embedded page in a
// WebKit view, the page's bridge to the core's commands and to the shell's own facilities
// (version, file dialog, confirmation, opener, drop events), and the single-instance guard.
#include <expected>
#include <string>

#include "error/launcher_error.hpp"
#include "models/command_reply.hpp"
#include "shell/app_context.hpp"
#include "shell/shell_options.hpp"

namespace kyv::shell {

// Names the program for GTK and WebKit, takes GTK's own options out of the command line, reads
// ours and, in release builds, clears the variables that would open WebKit's remote inspector.
// The refusal text names an unknown option. Touches no file and leaves the process locale as it
// is. Call first, before any thread starts.
[[nodiscard]] std::expected<ShellOptions, std::string> take_shell_options(int& argc, char**& argv);

// Opens the display the window will use (GTK's "--display", else the environment's) and starts
// GTK on it; fails, having written nothing, when there is none. Call it after take_shell_options,
// before anything of the start that writes (the hand-over's look for the session bus among them),
// so that a start without a display leaves the player's folders as they were.
[[nodiscard]] Result<void> open_display();

// A second start on the same session bus: asks the running launcher to present its window and
// answers true, before this start has done anything of its own (no line in the shared log, no Java
// probe, no window). False when none runs there, without a session bus, and under --automation
// (which runs beside a running launcher). Call after take_shell_options, before the state is built.
[[nodiscard]] bool hand_over_to_running_launcher(const ShellOptions& options);

// Takes the user's locale from the environment, as GTK's start would have (dialogs and WebKit
// follow it). Call once the launcher's state is built, before any thread starts.
void adopt_user_locale();

// Runs the shell until its window closes or SIGTERM arrives and answers the exit status. A
// second start hands over to the running instance (which presents its window) and answers 0.
// Fails when there is no display or the application cannot register.
[[nodiscard]] Result<int> run_shell(const AppContext& context, const ShellOptions& options,
                                    models::CommandHandler handler);

}  // namespace kyv::shell
