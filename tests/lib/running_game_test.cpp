// The running game as a fact of the game folder: started by a launcher process that then ends
// (closed, or killed -9), the game goes on, and a launcher on the same folder sees it running,
// refuses a second game and stops it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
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

// The game ends after its start: quitting says nothing; a crash, an exit code other than 0 or a
// kill from outside is told on the page (the snapshot's gameEnd) with the exit code and the way to
// the crash report the game left, or else to the log, until the next launch.
TEST_F(RunningGame, AGameThatEndsBadlyAfterItsStartIsToldUntilTheNextLaunch) {
  sign_in(Account::kyv);
  ASSERT_TRUE(manifests::write_installed_manifest(game, served));
  test::write_file(game / "mods/alpha.jar", std::string(kAlpha));
  // The stand-in game runs until told its exit code ("end"), or is killed; the watch ends once it has
  // read its arguments, as the fixture's does.
  auto options = java::testing::runtime("21.0.5", "amd64");
  options.script = fmt::format(
      "case \"$1\" in @*)\n"
      "  : > '{read}'$$\n"
      "  printf '%s' $$ > '{pid}'\n"
      "  : > '{started}'\n"
      "  while [ ! -f '{end}' ]; do sleep 0.05 3>&-; done\n"
      "  code=$(cat '{end}'); rm -f '{end}'; exit $code\n"
      "esac",
      fmt::arg("pid", (dir / "game-pid").string()), fmt::arg("started", (dir / "game-started").string()),
      fmt::arg("end", (dir / "end").string()), fmt::arg("read", read_mark_prefix().string()));
  java = std::make_unique<test::FakeJava>(dir / "jdk", options);
  // A report of an earlier game is no report of this one.
  const auto reports = game / "crash-reports";
  test::write_file(reports / "crash-2020-01-01_00.00.00-client.txt", "old");
  fs::last_write_time(reports / "crash-2020-01-01_00.00.00-client.txt",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));

  const std::string to_log = "Откройте раздел «Логи» — причина записана в конце файла.";
  struct Case {
    std::string name;
    std::string end;     // the exit code the game is told, or "kill"
    std::string report;  // what it leaves: "game", "jvm" or nothing
    std::string detail;  // empty: nothing told
  } cases[] = {
      {"the player quits", "0", "", ""},
      {"a crash with its report", "255", "game", "код завершения: 255"},
      {"a crash of the JVM", "134", "jvm", "код завершения: 134"},
      {"terminated after a while", "143", "", "код завершения: 143"},
      {"killed", "kill", "", "код завершения: signal 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "game-started");
    ASSERT_EQ(call("launch_game"), CommandReply::value("null"));
    // A new launch leaves what the previous game's end told behind.
    auto shown = nlohmann::json::parse(call("refresh_snapshot").payload);
    EXPECT_TRUE(shown.at("gameEnd").is_null());
    const pid_t game_pid = started_game();
    ASSERT_NE(game_pid, 0);
    fs::path report;
    if (c.report == "game") report = reports / "crash-2026-12-17_03.50.00-client.txt";
    if (c.report == "jvm") report = state->data_dir / "jvm-crashes" / fmt::format("hs_err_pid{}.log", game_pid);
    if (!report.empty()) test::write_file(report, "# A fatal error has been detected");
    if (c.end == "kill") {
      ::kill(game_pid, SIGKILL);
    } else {
      test::write_file(dir / "end", c.end);
    }
    ASSERT_TRUE(test::eventually([&] { return launch_state() != "running"; }));

    shown = nlohmann::json::parse(call("refresh_snapshot").payload);
    if (c.detail.empty()) {
      EXPECT_TRUE(shown.at("gameEnd").is_null()) << shown.at("gameEnd");
      continue;
    }
    const auto& error = shown.at("gameEnd").at("error");
    EXPECT_EQ(error.at("code"), "GAME_EXITED");
    EXPECT_EQ(error.at("message"), "Minecraft завершился с ошибкой");
    EXPECT_EQ(error.at("detail"), c.detail);
    EXPECT_EQ(
        error.at("recommendation"),
        report.empty() ? to_log : "Отчёт о сбое: " + report.string() + ". Последние строки игры — в разделе «Логи».");
    // Told until the next launch: the next look still carries it, the same.
    EXPECT_EQ(nlohmann::json::parse(call("refresh_snapshot").payload).at("gameEnd"), shown.at("gameEnd"));
    if (!report.empty()) fs::remove(report);
  }
}

}  // namespace
}  // namespace kyv::lib
