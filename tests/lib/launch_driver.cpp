// A launcher that starts the game and ends, run as a process of its own for the tests of a game
// that outlives its launcher (running_game_test.cpp):
//
//   kyv_launch_driver <data folder> <CA file> <exit|kill> <connect-to>...
//
// The data folder stands in for XDG_DATA_HOME and HOME; the account record and the settings
// (naming the Java to start) are the test's, the server session the one the test's fake expects.
// Once the launch has answered, "exit" ends the process as a closed launcher does and "kill" kills
// it (SIGKILL) on the spot. Exits 1 with the error's code on standard output when the launch fails.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "../support/memory_secret_store.hpp"
#include "auth/credentials.hpp"
#include "lib/app_state.hpp"
#include "lib/launch_command.hpp"

int main(int argc, char** argv) {
  using namespace kyv;
  if (argc < 4) {
    std::fprintf(stderr, "usage: kyv_launch_driver <data folder> <ca> <exit|kill> <connect-to>...\n");
    return 2;
  }
  const std::string_view end = argv[3];
  auto secrets = std::make_shared<test::MemorySecretStore>();
  secrets->put(auth::credential_service(), auth::kSessionEntry, "kyv-session-secret");
  lib::StartOptions start;
  start.environment = platform::Environment({{"XDG_DATA_HOME", argv[1]}, {"HOME", argv[1]}});
  start.downloader.extra_ca_file = argv[2];
  for (int i = 4; i < argc; ++i) start.downloader.connect_to.emplace_back(argv[i]);
  start.secrets = secrets;
  // Only the Java the settings name.
  start.java_search = java::JavaSearch{};
  start.clocks.game_watch = std::chrono::milliseconds(200);
  auto state = lib::init_app_state(start);
  if (!state) {
    std::fprintf(stderr, "start: %s\n", state.error().text().c_str());
    return 2;
  }
  const auto answer = lib::launch_game_command(**state);
  if (!answer) {
    std::printf("%s\n", answer.error().code.c_str());
    return 1;
  }
  if (end == "kill") std::raise(SIGKILL);
  // Closed: the program's own end (program_main), which runs no destructor of the state.
  (*state)->digests->finish_saving();
  std::fflush(nullptr);
  std::quick_exit(0);
}
