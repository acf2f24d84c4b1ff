#include "program_main.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "error/launcher_error.hpp"
#include "lib/dispatch.hpp"
#include "lib/run.hpp"
#include "lib/snapshot.hpp"
#include "platform/environment.hpp"
#include "platform/thread.hpp"
#include "shell/app_context.hpp"
#include "shell/window_shell.hpp"

namespace kyv {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Once the event loop has ended, command threads may still be running: the process ends here
// without running static destructors under them (the log writes every line straight to its file).
[[noreturn]] void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  (void)std::fflush(nullptr);
  std::quick_exit(status);
}

}  // namespace

int program_main(int argc, char** argv, const AdjustStart& adjust, const AdjustShell& adjust_shell) {
  // The launcher's state first: GTK's option parsing sets the process locale from the user's
  // environment, and nothing of the start-up may depend on it.
  lib::StartOptions start;
  start.environment = platform::Environment::from_process();
  if (adjust) adjust(start);
  const auto state = lib::start_or_report(start, std::cerr);
  if (!state) return lib::kAbnormalExit;

  // Then the program's name for GTK and WebKit, and GTK's own options.
  auto options = shell::take_shell_options(argc, argv);
  if (!options) {
    (void)std::fprintf(stderr, "kyv-talma-launcher: %s\nusage: kyv-talma-launcher [--automation]\n",
                       options.error().c_str());
    return 2;
  }

  // The application context is built once, on a thread of its own, before the window exists.
  std::optional<Result<shell::AppContext>> context;
  auto built = platform::run_on_thread(kContextThreadStack, [&context] {
    context = shell::build_app_context(shell::embedded_page_assets(), shell::window_icon_png());
  });
  if (!built || !context || !*context) {
    const auto& error = !built ? built.error() : context->error();
    (void)std::fprintf(stderr, "failed to build the application context of KYV TALMA Launcher: %s (%s)\n",
                       error.message.c_str(), error.detail.value_or("").c_str());
    return lib::kAbnormalExit;
  }

  // The Java runtimes answer while the window and its page start.
  lib::probe_java_ahead(state);
  // The shell opens the window "main", answers a second start by presenting it, hands every
  // command call of the page to the dispatcher and runs until the window closes.
  models::CommandHandler handler = lib::command_handler(state);
  if (adjust_shell) adjust_shell(*options, handler);
  auto status = shell::run_shell(**context, *options, std::move(handler));
  if (!status) {
    (void)std::fprintf(stderr, "error while running KYV TALMA Launcher: %s\n",
                       status.error().detail.value_or(status.error().message).c_str());
    end_process(lib::kAbnormalExit);
  }
  end_process(*status);
}

}  // namespace kyv
