// kyv-talma-launcher: builds the launcher's state, then runs the window shell with the page.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "error/launcher_error.hpp"
#include "models/command_reply.hpp"
#include "platform/thread.hpp"
#include "shell/app_context.hpp"
#include "shell/window_shell.hpp"

namespace {

// Status of a process that ends abnormally before its window exists.
constexpr int kAbnormalExit = 101;
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Every command answers NOT_IMPLEMENTED until the core's dispatcher is wired in.
void answer_not_implemented(std::string name, std::string /*args_json*/, kyv::models::CommandResponder reply) {
  const auto error = kyv::LauncherError::make("NOT_IMPLEMENTED", "Команда ещё не реализована")
                         .with_detail_string("command " + name + " is not implemented yet");
  reply(kyv::models::CommandReply::error(kyv::error::serialize_launcher_error(error).dump()));
}

}  // namespace

int main(int argc, char** argv) {
  auto options = kyv::shell::take_shell_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "kyv-talma-launcher: %s\nusage: kyv-talma-launcher [--automation]\n", options.error().c_str());
    return 2;
  }

  // The application context is built once, on a thread of its own, before the window exists.
  std::optional<kyv::Result<kyv::shell::AppContext>> context;
  auto started = kyv::platform::run_on_thread(kContextThreadStack, [&context] {
    context = kyv::shell::build_app_context(kyv::shell::embedded_page_assets(), kyv::shell::window_icon_png());
  });
  if (!started || !context || !*context) {
    const auto& error = !started ? started.error() : context->error();
    std::fprintf(stderr, "failed to build the application context of KYV TALMA Launcher: %s (%s)\n",
                 error.message.c_str(), error.detail.value_or("").c_str());
    return kAbnormalExit;
  }

  auto status = kyv::shell::run_shell(**context, *options, answer_not_implemented);
  if (!status) {
    std::fprintf(stderr, "error while running KYV TALMA Launcher: %s\n",
                 status.error().detail.value_or(status.error().message).c_str());
    return EXIT_FAILURE;
  }
  return *status;
}
