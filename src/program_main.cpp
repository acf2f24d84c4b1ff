#include "program_main.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "downloads/digest_cache.hpp"
#include "error/launcher_error.hpp"
#include "kyv/deployment.hpp"
#include "lib/account_commands.hpp"
#include "lib/app_state.hpp"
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
// Exit status of a command line the program does not understand.
constexpr int kUsageExit = 2;

// Once the event loop has ended, command threads may still be running: the process ends here
// without running static destructors under them (the log writes every line straight to its file).
[[noreturn]] void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  (void)std::fflush(nullptr);
  std::quick_exit(status);
}

void report_run_error(const error::LauncherError& error) {
  (void)std::fprintf(stderr, "error while running KYV TALMA Launcher: %s\n",
                     error.detail.value_or(error.message).c_str());
}

}  // namespace

int program_main(int argc, char** argv, const AdjustStart& adjust, const AdjustShell& adjust_shell) {
  lib::StartOptions start;
  start.environment = platform::Environment::from_process();
  // The command line first, so that asking for help or the version, or a mistyped option, leaves
  // the player's folders untouched. GTK's options come out of it too.
  auto options = shell::take_shell_options(argc, argv);
  if (!options) {
    (void)std::fprintf(stderr, "kyv-talma-launcher: %s\nTry 'kyv-talma-launcher --help' for more information.\n",
                       options.error().c_str());
    return kUsageExit;
  }
  if (options->request == shell::Request::help) {
    std::cout << shell::kUsage;
    return 0;
  }
  if (options->request == shell::Request::version) {
    std::cout << deployment::product_name << ' ' << deployment::product_version << '\n';
    return 0;
  }

  // Without a display the window cannot open: said before anything is written, the data folder
  // and the log, and the folders GLib, GTK and WebKit make for themselves (looking for the
  // session bus without XDG_RUNTIME_DIR creates the cache folder).
  if (auto display = shell::open_display(); !display) {
    report_run_error(display.error());
    return lib::kAbnormalExit;
  }

  // A launcher already runs for this player: it presents its window, and this start ends before
  // writing into the shared log or probing Java.
  if (shell::hand_over_to_running_launcher(*options)) return 0;

  // Then the launcher's state, in the program's own locale: nothing of the start-up may depend
  // on the user's. GTK (started on the display already) and WebKit take the user's locale after it.
  if (adjust) adjust(start);
  const auto state = lib::start_or_report(start, std::cerr);
  if (!state) return lib::kAbnormalExit;
  shell::adopt_user_locale();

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
  // Secrets an earlier run left in the keyring for no signed-in account go meanwhile.
  lib::remove_stale_secrets_ahead(state);
  // The shell opens the window "main", answers a second start by presenting it, hands every
  // command call of the page to the dispatcher and runs until the window closes.
  models::CommandHandler handler = lib::command_handler(state);
  if (adjust_shell) adjust_shell(*options, handler);
  auto status = shell::run_shell(**context, *options, std::move(handler));
  // The record of what the last operation verified is written behind it, and files fetched in the
  // last moments of an install are read again once their stamps settle, so that the next start
  // need not: a launcher closed right after an operation waits for both.
  state->digests->finish_saving();
  if (!status) {
    report_run_error(status.error());
    end_process(lib::kAbnormalExit);
  }
  end_process(*status);
}

}  // namespace kyv
