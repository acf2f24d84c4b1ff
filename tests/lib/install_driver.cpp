// Runs one install_profile the way the launcher does, against local HTTPS fakes, for a test that
// kills it at a random moment: install_driver <data folder> <java> <CA file> <connect-to>...
// The data folder stands in for XDG_DATA_HOME and HOME. Exit 0 on success, 1 with the error on
// standard error otherwise.
#include <cstdio>

#include "../support/ample_space.hpp"
#include "lib/app_state.hpp"
#include "lib/operation_commands.hpp"

int main(int argc, char** argv) {
  using namespace kyv;
  if (argc < 4) {
    std::fprintf(stderr, "usage: install_driver <data folder> <java> <ca> <connect-to>...\n");
    return 2;
  }
  lib::StartOptions start;
  start.environment = platform::Environment({{"XDG_DATA_HOME", argv[1]}, {"HOME", argv[1]}});
  start.downloader.extra_ca_file = argv[3];
  for (int i = 4; i < argc; ++i) start.downloader.connect_to.emplace_back(argv[i]);
  start.downloader.retry_wait = [](std::chrono::milliseconds) {};
  // Only the given Java: the machine's own runtimes would only slow every run down.
  // An empty environment and no runtime folders.
  start.java_search = java::JavaSearch{};
  start.free_space = test::ample_space();
  auto state = lib::init_app_state(start);
  if (!state) {
    std::fprintf(stderr, "start: %s\n", state.error().text().c_str());
    return 2;
  }
  const std::string java = argv[2];
  if (auto set = (*state)->settings.update([&](settings::UserSettings& s) { s.java_path = java; }); !set) {
    std::fprintf(stderr, "settings: %s\n", set.error().text().c_str());
    return 2;
  }
  const auto answer = lib::install_profile_command(**state);
  if (!answer) {
    std::fprintf(stderr, "%s: %s\n", answer.error().code.c_str(), answer.error().detail.value_or("").c_str());
    return 1;
  }
  return 0;
}
