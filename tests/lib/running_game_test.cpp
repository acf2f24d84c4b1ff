// The running game as a fact of the game folder: started by a launcher process that then ends
// (closed, or killed -9), the game goes on, and a launcher on the same folder sees it running,
// refuses a second game and stops it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "../processes/child_helpers.hpp"
#include "launch_fixture.hpp"
#include "run_or_kill.hpp"

namespace kyv::lib {
namespace {

class RunningGame : public LaunchFixture {
 protected:
  // A launcher of its own starts the game, then ends as `end` says ("exit" or "kill").
  test::RunEnd launch_in_another_launcher(std::string_view end) {
    processes::SpawnOptions options;
    options.program = KYV_LAUNCH_DRIVER;
    options.arguments = {dir.path().string(), test::test_pki().ca_file.string(), std::string(end)};
    for (const auto& entry : fake.connect_to_all()) options.arguments.push_back(entry);
    options.environment = {{"PATH", "/usr/bin:/bin"}};
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) options.environment[name] = value;
    }
    return test::run_or_kill(options, std::nullopt);
  }
  // The stand-in game's process, once it has started.
  pid_t started_game() {
    if (game_runs(true).empty()) return 0;
    return std::stoi(test::read_file(dir / "game-pid"));
  }
  std::string launch_state() {
    const auto reply = call("refresh_snapshot");
    EXPECT_EQ(reply.kind, CommandReply::Kind::value) << reply.payload;
    return nlohmann::json::parse(reply.payload).at("launchState");
  }
};

TEST_F(RunningGame, TheGameOutlivesItsLauncherAndAnotherLauncherSeesRefusesAndStopsIt) {
  sign_in(Account::kyv);
  ASSERT_TRUE(manifests::write_installed_manifest(game, served));
  test::write_file(game / "mods/alpha.jar", std::string(kAlpha));
  for (const auto& [end, how] : {std::pair{"exit", test::RunEnd::succeeded}, {"kill", test::RunEnd::killed}}) {
    SCOPED_TRACE(end);
    fs::remove(dir / "game-started");
    const auto runs_before = game_runs().size();
    ASSERT_EQ(launch_in_another_launcher(end), how);
    const pid_t game_pid = started_game();
    ASSERT_NE(game_pid, 0);
    EXPECT_FALSE(test::ended(game_pid)) << "the game ended with its launcher";

    // This launcher knows the game runs, and starts no second one: nothing is asked of the server.
    EXPECT_EQ(launch_state(), "running");
    fake.clear_requests();
    EXPECT_EQ(error_code(call("launch_game")), "GAME_ALREADY_RUNNING");
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(game_runs().size(), runs_before + 1);

    // And stops it.
    EXPECT_EQ(call("stop_game"), CommandReply::value("null"));
    EXPECT_TRUE(test::eventually([&] { return test::ended(game_pid); }));
    EXPECT_TRUE(logged("[WARN] Minecraft process was stopped by the launcher"));
    EXPECT_EQ(launch_state(), "ready");
  }
}

}  // namespace
}  // namespace kyv::lib
