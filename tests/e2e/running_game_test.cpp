// The running game in the real window: a player plays, the launcher is killed with its window and
// started again, and the new window knows the game runs: the pages that move the game's files are
// locked and say why, a second game is refused, and the game can be stopped. A game this launcher
// started that then crashes is told on the page.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../java/java_fakes.hpp"
#include "../launcher/fixtures.hpp"
#include "../updater/pack_fixture.hpp"
#include "fake_java.hpp"
#include "https_fake.hpp"
#include "kyv/deployment.hpp"
#include "launcher_desktop.hpp"
#include "manifests/manifest_sources.hpp"
#include "settings/user_settings.hpp"
#include "test_ca.hpp"

namespace kyv::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Gone, or only a zombie left for whoever adopted it.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && line.compare(close, 3, ") Z") == 0;
}

template <class F>
bool within(std::chrono::milliseconds limit, F condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class RunningGameWindow : public LauncherDesktop {
 protected:
  void SetUp() override {
    LauncherDesktop::SetUp();
    if (HasFatalFailure()) return;
    // The server's pack, installed already: a launch checks it and starts at once.
    const auto pack = test::pack("1.0.0", {test::pack_mod("kyvcore", "core mod bytes")});
    fake.serve("https://" + std::string(deployment::server_web_host) + "/launcher/modpack.manifest.json",
               manifests::serialize_manifest_pretty(pack));
    fake.respond("POST", kServerApi + "/auth/login", 200,
                 R"({"sessionToken":"e2e-session","account":{"username":"Steve","uuid":"u-1"}})");
    fake.respond("POST", kServerApi + "/auth/game-ticket", 200, R"({"ticket":"e2e-ticket"})");
    const auto game = game_folder();
    write_file(game / "versions/1.21.1/1.21.1.json", launcher::fixtures::vanilla_text());
    write_file(game / "versions/neoforge-21.1.238/neoforge-21.1.238.json", launcher::fixtures::profile_text());
    launcher::fixtures::install_libraries(game);
    write_file(game / "mods/kyvcore.jar", "core mod bytes");
    ASSERT_TRUE(manifests::write_installed_manifest(game, pack));

    // The player's Java: run as the game, it notes its pid and runs until it is stopped.
    auto runtime = java::testing::runtime("21.0.5", "amd64");
    runtime.script =
        "case \"$1\" in @*)\n  printf '%s' $$ > '" + game_pid_file().string() + "'\n  exec sleep 600\nesac";
    java = std::make_unique<FakeJava>(folder_.path() / "jdk", runtime);
    auto settings = settings::UserSettings::defaults(game);
    settings.java_path = java->executable().string();
    write_file(data_folder() / "settings.json", settings::settings_file_text(settings).value());

    std::string routes;
    for (const auto& entry : fake.connect_to_all()) routes += (routes.empty() ? "" : ",") + entry;
    auto vars = private_home(folder_.path());
    vars["KYV_E2E_CA_FILE"] = test_pki().ca_file.string();
    vars["KYV_E2E_CONNECT_TO"] = routes;
    env_ = environment_with(vars);
  }

  void TearDown() override {
    // The player's token leaves the desktop's keyring, and no game outlives the test.
    if (session_) (void)session_->execute_async(settle("window.__KYV_SHELL__.invoke('logout_account')"));
    if (const pid_t game = game_pid(); game > 0 && !process_gone(game)) ::kill(game, SIGKILL);
  }

  [[nodiscard]] fs::path game_pid_file() const { return folder_.path() / "game-pid"; }
  [[nodiscard]] pid_t game_pid() const {
    std::ifstream in(game_pid_file());
    pid_t pid = 0;
    in >> pid;
    return pid;
  }
  std::string label() {
    return session_->execute("return document.querySelector('.launch-button strong')?.textContent ?? null;").dump();
  }
  std::string notice() {
    return session_->execute("return document.querySelector('.error-notice')?.textContent ?? null;").dump();
  }
  bool label_is(const std::string& text, std::chrono::milliseconds limit = 60s) {
    return session_->wait_until("return document.querySelector('.launch-button strong')?.textContent === arguments[0];",
                                limit, json::array({text}));
  }
  // Presses the play button as a player does and waits for the game; its pid.
  pid_t play() {
    fs::remove(game_pid_file());
    EXPECT_TRUE(show_page("/"));
    click_found("return document.querySelector('.launch-button');");
    EXPECT_TRUE(label_is("ИГРА ЗАПУЩЕНА")) << label() << " " << notice();
    EXPECT_TRUE(within(30s, [&] { return game_pid() > 0; }));
    return game_pid();
  }

  HttpsFake fake;
  std::unique_ptr<FakeJava> java;
};

TEST_F(RunningGameWindow, ALauncherStartedAgainKnowsTheGameAndAGameThatCrashesIsTold) {
  open_session(kFakesProgram);
  sign_in_on_account_page("Steve", "e2e-password");
  ASSERT_FALSE(HasFatalFailure());
  const pid_t first = play();
  ASSERT_GT(first, 0);

  // The launcher is killed with its window; the game goes on.
  const pid_t launcher = launcher_under(driver_->pid(), kFakesProgram);
  ASSERT_GT(launcher, 0);
  ::kill(launcher, SIGKILL);
  ASSERT_TRUE(within(30s, [&] { return process_gone(launcher); }));
  EXPECT_FALSE(process_gone(first)) << "the game ended with its launcher";

  // Started again (by the same driver, whose end would take what it started with it), the
  // launcher shows the game running.
  session_.reset();
  session_ = std::make_unique<WebDriverSession>(*driver_, kFakesProgram, std::vector<std::string>{"--automation"});
  ASSERT_TRUE(session_->wait_until(kPageReady)) << "the page did not load";
  ASSERT_TRUE(label_is("ИГРА ЗАПУЩЕНА", 30s)) << label();
  // The pages that move the game's files are locked, and say why.
  ASSERT_TRUE(show_page("/mods"));
  EXPECT_EQ(session_->execute("return document.querySelector('.page-title .files-locked')?.textContent ?? null;"),
            "Игра запущена: закройте игру, чтобы изменить файлы");
  EXPECT_EQ(
      session_->execute("return document.querySelector('.page-title .primary-button').getAttribute('aria-disabled');"),
      "true");
  ASSERT_TRUE(show_page("/install"));
  EXPECT_EQ(session_->execute("return [...document.querySelectorAll('.install-main .button-row button')]"
                              ".map((b) => b.getAttribute('aria-disabled'));"),
            json::array({"true", "true"}));
  save_screenshot("running-game-install-locked");
  // A second game is refused, and the first can be stopped from here.
  const json second = session_->execute_async(settle("window.__KYV_SHELL__.invoke('launch_game')"));
  EXPECT_EQ(second["error"]["code"], "GAME_ALREADY_RUNNING") << second.dump();
  const json stopped = session_->execute_async(settle("window.__KYV_SHELL__.invoke('stop_game')"));
  ASSERT_EQ(stopped["ok"], true) << stopped.dump();
  EXPECT_TRUE(within(30s, [&] { return process_gone(first); }));
  ASSERT_TRUE(show_page("/"));
  EXPECT_TRUE(label_is("ЗАПУСТИТЬ")) << label();

  // A game of this launcher that crashes after its start is told on the page.
  const pid_t second_game = play();
  ASSERT_GT(second_game, 0);
  ::kill(second_game, SIGKILL);
  ASSERT_TRUE(session_->wait_until(
      "return document.querySelector('.error-notice strong')?.textContent === 'Minecraft завершился с ошибкой';", 60s))
      << notice() << " " << session_->execute_async(settle("window.__KYV_SHELL__.invoke('refresh_snapshot')")).dump();
  EXPECT_EQ(session_->execute("return document.querySelector('.error-notice p')?.textContent ?? null;"),
            "Откройте раздел «Логи» — причина записана в конце файла.");
  click_found("return document.querySelector('.error-notice button[aria-label=\"Подробности\"]');");
  EXPECT_EQ(session_->execute("return document.querySelector('.error-notice code')?.textContent ?? null;"),
            "код завершения: signal 9");
  EXPECT_TRUE(label_is("ЗАПУСТИТЬ")) << label();
  save_screenshot("game-crashed-notice");
}

}  // namespace
}  // namespace kyv::test
