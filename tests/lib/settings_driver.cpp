// A launcher that saves its settings again and again, for a test that kills it (kill -9) at a
// random moment: settings_driver <XDG data home> save|start [<mark file>]
// "save" starts the launcher, writes the mark file, then saves for ever, save n naming the
// microphone "mic n" (n counting on from what settings.json holds) so the game's files tell which
// save they come from. "start" only starts the launcher and ends. Exit 1 with the error on standard
// error when a save fails, 2 when the launcher does not start.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "lib/app_state.hpp"
#include "lib/settings_commands.hpp"
#include "memory_secret_store.hpp"

int main(int argc, char** argv) {
  using namespace kyv;
  if (argc < 3) {
    std::fprintf(stderr, "usage: settings_driver <data home> save|start [<mark file>]\n");
    return 2;
  }
  lib::StartOptions start;
  start.environment = platform::Environment({{"XDG_DATA_HOME", argv[1]}, {"HOME", argv[1]}});
  start.java_search = java::JavaSearch{};
  start.secrets = std::make_shared<test::MemorySecretStore>();
  auto state = lib::init_app_state(start);
  if (!state) {
    std::fprintf(stderr, "start: %s\n", state.error().text().c_str());
    return 2;
  }
  if (std::string_view(argv[2]) != "save") return 0;

  auto settings = (*state)->settings.current();
  constexpr std::string_view kPrefix = "mic ";
  unsigned long n = 0;
  if (settings.voice_input_device && settings.voice_input_device->starts_with(kPrefix)) {
    n = std::stoul(settings.voice_input_device->substr(kPrefix.size()));
  }
  if (argc > 3) std::ofstream(argv[3]) << n;
  for (;;) {
    ++n;
    settings.voice_input_device = std::string(kPrefix) + std::to_string(n);
    settings.transparent_leaves = n % 2 == 1;
    settings.voice_chat_indicator = n % 3 != 0;
    if (auto answer = lib::save_settings_command(**state, settings); !answer) {
      std::fprintf(stderr, "save %lu: %s\n", n, answer.error().text().c_str());
      return 1;
    }
  }
}
