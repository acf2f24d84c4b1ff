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

#include "fake_java.hpp"
#include "https_fake.hpp"
#include "launcher_desktop.hpp"
#include "processes/process_identity.hpp"
#include "ready_game.hpp"

namespace kyv::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Gone, or only a zombie left for whoever adopted it.
bool ended(pid_t pid) { return !processes::process_identity(pid).has_value(); }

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
    install_served_pack(fake, game_folder(), {{"kyvcore", "core mod bytes"}});
    fake.respond(
        "POST", kServerApi + "/auth/login", 200,
        R"({"sessionToken":"e2e-session","account":{"username":"Steve","uuid":"5a5b5c5d5e5f60616263646566676869"}})");
    fake.respond("POST", kServerApi + "/auth/game-ticket", 200, R"({"ticket":"e2e-ticket"})");
    // The player's Java: run as the game, it notes its pid and runs until it is stopped.
    java =
        player_java(folder_.path() / "jdk", "  printf '%s' $$ > '" + game_pid_file().string() + "'\n  exec sleep 600",
                    data_folder(), game_folder());
    const auto vars = fakes_variables(folder_.path(), fake);
    env_ = environment_with(vars);
  }

  void TearDown() override {
    // The player's token leaves the desktop's keyring, and no game outlives the test.
    if (session_) (void)session_->execute_async(settle("window.__KYV_SHELL__.invoke('logout_account')"));
    if (const pid_t game = game_pid(); game > 0 && !ended(game)) ::kill(game, SIGKILL);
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
  ASSERT_TRUE(within(30s, [&] { return ended(launcher); }));
  EXPECT_FALSE(ended(first)) << "the game ended with its launcher";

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
  EXPECT_TRUE(within(30s, [&] { return ended(first); }));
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
