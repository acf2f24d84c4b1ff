// The running game as a fact of the game folder: started by a launcher process that then ends
// (closed, or killed -9), the game goes on, and a launcher on the same folder sees it running,
// refuses a second game and stops it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "../mods/jars.hpp"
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

// While a game runs, started by this launcher or by another one, no command moves a file under it:
// each answers at once that the game runs, asking nothing of the server, and a second launch does
// not take the newer pack the server has published meanwhile.
TEST_F(RunningGame, NoCommandMovesAFileUnderTheRunningGame) {
  sign_in(Account::kyv);
  const std::string beta = "beta bytes";
  const auto installed =
      test::pack("1.8.0", {test::pack_mod("alpha", kAlpha), test::toggleable(test::pack_mod("beta", beta))});
  fake.serve(kWeb + test::mod_path("beta.jar"), beta);
  ASSERT_TRUE(manifests::write_installed_manifest(game, installed));
  test::write_files(game / "mods", {{"alpha.jar", std::string(kAlpha)}, {"beta.jar", beta}});
  mods::test::write_mod_jar(game / "mods/own.jar", mods::test::mod_toml("own"));
  mods::test::write_mod_jar(dir / "brought.jar", mods::test::mod_toml("brought"));
  const auto record_path = game / ".launcher/installed-manifest.json";

  struct Call {
    std::string name;
    nlohmann::json args;
    std::string code;
  };
  const std::vector<Call> calls{
      {"update_modpack", nlohmann::json::object(), "GAME_RUNNING"},
      {"verify_profile", nlohmann::json::object(), "GAME_RUNNING"},
      {"install_profile", nlohmann::json::object(), "GAME_RUNNING"},
      {"set_mod_enabled", {{"id", "beta"}, {"enabled", false}}, "GAME_RUNNING"},
      {"add_user_mod", {{"path", (dir / "brought.jar").string()}}, "GAME_RUNNING"},
      {"delete_user_mod", {{"id", "own"}}, "GAME_RUNNING"},
      {"launch_game", nlohmann::json::object(), "GAME_ALREADY_RUNNING"},
  };
  for (const bool here : {true, false}) {
    SCOPED_TRACE(here ? "started by this launcher" : "started by another launcher");
    served = installed;
    if (here) {
      ASSERT_EQ(call("launch_game"), CommandReply::value("null"));
    } else {
      ASSERT_EQ(launch_in_another_launcher("exit"), test::RunEnd::succeeded);
    }
    ASSERT_NE(started_game(), 0);
    // The server publishes a newer pack, whose alpha comes under a new name.
    served = test::pack("1.9.0", {test::pack_mod("alpha", "alpha 2", "alpha-2.jar"), installed.mods[1]});
    fake.serve(kWeb + test::mod_path("alpha-2.jar"), "alpha 2");
    const auto mods_before = test::files_below(game / "mods");
    const auto disabled_before = test::files_below(game / "disabled-mods");
    const auto record_before = test::read_file(record_path);
    fake.clear_requests();

    for (const auto& c : calls) {
      const auto reply = test::start_command(state, c.name, c.args.dump()).get();
      EXPECT_EQ(error_code(reply), c.code) << c.name << ": " << reply.payload;
      if (error_code(reply) == "GAME_RUNNING") {
        EXPECT_EQ(nlohmann::json::parse(reply.payload).at("message"),
                  "Игра запущена: закройте игру, чтобы изменить файлы");
      }
      EXPECT_EQ(test::files_below(game / "mods"), mods_before) << c.name;
      EXPECT_EQ(test::files_below(game / "disabled-mods"), disabled_before) << c.name;
      EXPECT_EQ(test::read_file(record_path), record_before) << c.name;
    }
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(launch_state(), "running");
    ASSERT_EQ(call("stop_game"), CommandReply::value("null"));
    fs::remove(dir / "game-started");
  }
}

}  // namespace
}  // namespace kyv::lib
