// Two players with Microsoft accounts on one launcher, in the real window against fakes of the
// whole Microsoft chain and of the server: the first signs in on the account page and plays; a
// second Microsoft sign-in then fails at the server's confirmation (an outage). The page still
// shows the first player, and the next press of the play button starts the game as the first
// player, with their own token and their own ticket.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../java/java_fakes.hpp"
#include "../launcher/fixtures.hpp"
#include "../updater/pack_fixture.hpp"
#include "fake_java.hpp"
#include "https_fake.hpp"
#include "kyv/deployment.hpp"
#include "launcher_desktop.hpp"
#include "manifests/manifest_sources.hpp"
#include "microsoft_chain_fake.hpp"
#include "ready_game.hpp"
#include "settings/user_settings.hpp"
#include "test_ca.hpp"

namespace kyv::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const MicrosoftPlayer kPlayerA{"MsPlayerA", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"};
const MicrosoftPlayer kPlayerB{"MsPlayerB", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"};

class SecondSignIn : public LauncherDesktop {
 protected:
  void SetUp() override {
    LauncherDesktop::SetUp();
    if (HasFatalFailure()) return;
    // The server's pack, installed already: the launch checks it and starts at once.
    install_served_pack(fake, game_folder(), {{"kyvcore", "core mod bytes"}});
    // The player's Java: run as the game, it keeps a copy of its argument file and runs until
    // it is stopped.
    java = player_java(folder_.path() / "jdk",
                       "  for a in \"$@\"; do file=$a; done\n"
                       "  cp \"${file#@}\" '" +
                           (folder_.path() / "game-arguments").string() +
                           "'\n"
                           "  exec sleep 600",
                       data_folder(), game_folder());
    auto vars = fakes_variables(folder_.path(), fake);
    // The desktop's browser, which the account page asks to open Microsoft's page: it notes the
    // address and opens nothing.
    const fs::path browser = folder_.path() / "browser.sh";
    write_file(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened().string() + "'\n");
    fs::permissions(browser, fs::perms::owner_all);
    write_file(fs::path(vars["XDG_DATA_HOME"]) / "applications" / "kyv-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + browser.string() +
                   " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n");
    write_file(fs::path(vars["XDG_CONFIG_HOME"]) / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=kyv-test-browser.desktop\n");
    env_ = environment_with(vars);
  }

  void TearDown() override {
    // The players' tokens leave the desktop's keyring with the test.
    if (session_) (void)session_->execute_async(settle("window.__KYV_SHELL__.invoke('logout_account')"));
  }

  // The addresses the desktop's browser was asked to open, one a line.
  [[nodiscard]] fs::path opened() const { return folder_.path() / "opened-addresses"; }

  std::string notice() {
    return session_->execute("return document.querySelector('.error-notice')?.textContent ?? null;").dump();
  }

  // Presses the play button as a player does, waits for the game, reads what it was started with
  // and stops it again: "<name> <uuid> <token> <ticket>".
  std::string play() {
    fs::remove(folder_.path() / "game-arguments");
    const std::size_t runs_before = game_runs().size();
    EXPECT_TRUE(show_page("/"));
    click_found("return document.querySelector('.launch-button');");
    EXPECT_TRUE(session_->wait_until(
        "return document.querySelector('.launch-button strong')?.textContent === 'ИГРА ЗАПУЩЕНА';", 60s))
        << notice();
    const auto runs = game_runs();
    if (runs.size() <= runs_before) return "no game started: " + notice();
    std::ifstream in(folder_.path() / "game-arguments");
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line.substr(1, line.size() - 2));
    std::string name, uuid, token;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "--username") name = args[i + 1];
      if (args[i] == "--uuid") uuid = args[i + 1];
      if (args[i] == "--accessToken") token = args[i + 1];
    }
    const auto& env = runs.back().env;
    const std::string ticket = env.contains("KYV_TALMA_GAME_TICKET") ? env.at("KYV_TALMA_GAME_TICKET") : "(none)";
    const json stopped = session_->execute_async(settle("window.__KYV_SHELL__.invoke('stop_game')"));
    EXPECT_EQ(stopped["ok"], true) << stopped.dump();
    EXPECT_TRUE(session_->wait_until(
        "return document.querySelector('.launch-button strong')?.textContent === 'ЗАПУСТИТЬ';", 60s));
    return name + " " + uuid + " " + token + " " + ticket;
  }
  // The game's runs so far (the stand-in's other runs are the launcher's probes).
  std::vector<FakeJavaRun> game_runs() const {
    std::vector<FakeJavaRun> found;
    for (auto& run : java->runs()) {
      if (!run.args.empty() && run.args.back().starts_with("@")) found.push_back(std::move(run));
    }
    return found;
  }
  static std::string whole(const MicrosoftPlayer& player) {
    return player.name + " " + player.uuid + " " + player.token("mc-access") + " " +
           MicrosoftChainFake::ticket_for(player.token("kyv-session"));
  }

  HttpsFake fake;
  MicrosoftChainFake chain{fake, kServerApi};
  std::unique_ptr<FakeJava> java;
};

TEST_F(SecondSignIn, AfterAFailedSecondMicrosoftSignInTheGameStartsAsTheFirstPlayer) {
  open_session(kFakesProgram);

  // The first player signs in with Microsoft on the account page and plays.
  chain.serve(kPlayerA);
  ASSERT_TRUE(show_page("/account"));
  click_found("return document.querySelector('.microsoft-card button.wide');");
  ASSERT_TRUE(
      session_->wait_until("return document.querySelector('.account-current h2')?.textContent === arguments[0];", 60s,
                           json::array({kPlayerA.name})))
      << notice();
  EXPECT_EQ(read_file(opened()), "https://www.microsoft.com/link?otc=CODE-MsPlayerA\n");
  EXPECT_EQ(play(), whole(kPlayerA));

  // A second player's Microsoft sign-in, which the server cannot confirm.
  chain.serve(kPlayerB, ChainStep::confirmation);
  const json begun = session_->execute_async(settle("window.__KYV_SHELL__.invoke('begin_microsoft_login')"));
  ASSERT_EQ(begun["ok"], true) << begun.dump();
  const json polled = session_->execute_async(settle("window.__KYV_SHELL__.invoke('poll_microsoft_login')"));
  ASSERT_EQ(polled["ok"], false) << polled.dump();
  EXPECT_EQ(polled["error"]["code"], "MINECRAFT_SESSION_503") << polled.dump();

  // The page still shows the first player, and the game starts as them, whole.
  ASSERT_TRUE(show_page("/account"));
  ASSERT_TRUE(
      session_->wait_until("return document.querySelector('.account-current h2')?.textContent === arguments[0];", 60s,
                           json::array({kPlayerA.name})));
  EXPECT_EQ(play(), whole(kPlayerA));
  save_screenshot("second-sign-in-failed-first-player-plays");
}

}  // namespace
}  // namespace kyv::test
