// The launcher as the end-to-end flows run it: the program's own start-up, shell and page, with
// one difference: its download client trusts the test CA and reaches the local fakes under the
// services' real host names. Built for the tests only; the shipped program has no such door.
//   KYV_E2E_CA_FILE     the test CA's certificate file
//   KYV_E2E_CONNECT_TO  curl connect-to entries ("host:443:127.0.0.1:port"), separated by ","
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "lib/dispatch.hpp"
#include "lib/run.hpp"
#include "platform/environment.hpp"
#include "platform/thread.hpp"
#include "shell/app_context.hpp"
#include "shell/window_shell.hpp"

int main(int argc, char** argv) {
  kyv::lib::StartOptions start;
  start.environment = kyv::platform::Environment::from_process();
  if (const auto ca = start.environment.get("KYV_E2E_CA_FILE")) start.downloader.extra_ca_file = *ca;
  if (const auto routes = start.environment.get("KYV_E2E_CONNECT_TO")) {
    std::istringstream list(*routes);
    for (std::string entry; std::getline(list, entry, ',');) start.downloader.connect_to.push_back(entry);
  }
  const auto state = kyv::lib::start_or_report(start, std::cerr);
  if (!state) return kyv::lib::kAbnormalExit;

  auto options = kyv::shell::take_shell_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "%s\n", options.error().c_str());
    return 2;
  }
  std::optional<kyv::Result<kyv::shell::AppContext>> context;
  auto built = kyv::platform::run_on_thread(8 * 1024 * 1024, [&context] {
    context = kyv::shell::build_app_context(kyv::shell::embedded_page_assets(), kyv::shell::window_icon_png());
  });
  if (!built || !context || !*context) return kyv::lib::kAbnormalExit;
  auto status = kyv::shell::run_shell(**context, *options, kyv::lib::command_handler(state));
  std::fflush(nullptr);
  // As the program does: command threads may still run, so no static destructors.
  std::quick_exit(status ? *status : kyv::lib::kAbnormalExit);
}
