// A player's first start in the real window: their Java named on the settings page, the game
// installed from local fakes of every service under its real host name (the test CA trusted), live
// progress on the page until the launcher is ready, a sign-in with a server account kept in the
// real Secret Service, then the game (a fake Java) started with its ticket and stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "../java/java_fakes.hpp"
#include "../minecraft/publisher_fake.hpp"
#include "../updater/pack_fixture.hpp"
#include "fake_java.hpp"
#include "kyv/deployment.hpp"
#include "launcher_desktop.hpp"
#include "pinned_loader.hpp"

namespace kyv::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kWebHost = std::string(deployment::server_web_host);
constexpr const char* kLoaderPath = "/releases/net/neoforged/neoforge/21.1.238/neoforge-21.1.238-installer.jar";
constexpr const char* kInstaller = "PK\x03\x04 installer";

// The fake Java's parts: run with "-jar", the loader's installer, which leaves the loader's
// version file behind; without "-jar" or "-version", the game, which runs until it is stopped.
std::string java_script() {
  return "if [ \"$1\" = \"-jar\" ]; then mkdir -p \"$4/versions/neoforge-21.1.238\" && printf '%s' "
         "'{\"mainClass\":\"cpw.mods.bootstraplauncher.BootstrapLauncher\",\"libraries\":[]}' > "
         "\"$4/versions/neoforge-21.1.238/neoforge-21.1.238.json\"; fi\n"
         "case \" $* \" in *\" -jar \"*|*\" -version \"*) ;; *) echo 'game running'; exec sleep 600 ;; esac";
}

class FirstStart : public LauncherDesktop {
 protected:
  void SetUp() override {
    LauncherDesktop::SetUp();
    if (HasFatalFailure()) return;
    // The game publisher, with the client sent slowly enough for the page to show the transfer.
    const json version = publisher.basic_version();
    const std::string client = minecraft::test::content_for("client", 1000);
    publisher.fake.on("GET", version["downloads"]["client"]["url"].get<std::string>(), [client](const FakeRequest&) {
      FakeResponse slow;
      slow.body = client;
      slow.piece_size = 50;
      slow.piece_delay = 150ms;
      return slow;
    });
    publisher.publish_version(version);
    publisher.fake.respond("GET", std::string(kLoaderPath) + ".sha256", 200,
                           sha256_of(kInstaller) + "  installer.jar\n");
    publisher.fake.serve(kLoaderPath, kInstaller);
    // The server's modpack: one mod every player has, one they may turn off.
    const auto pack = test::pack(
        "1.0.0", {test::pack_mod("kyvcore", "core mod bytes"), test::toggleable(test::pack_mod("zoom", "zoom"))});
    for (const auto& [name, bytes] : {std::pair{"kyvcore.jar", "core mod bytes"}, std::pair{"zoom.jar", "zoom"}}) {
      publisher.fake.serve("https://" + kWebHost + mod_path(name), bytes);
    }
    publisher.fake.serve("https://" + kWebHost + "/launcher/modpack.manifest.json",
                         manifests::serialize_manifest_pretty(pack));
    publisher.fake.respond(
        "POST", kServerApi + "/auth/login", 200,
        R"({"sessionToken":"e2e-session","account":{"username":"Steve","uuid":"5a5b5c5d5e5f60616263646566676869"}})");
    publisher.fake.respond("POST", kServerApi + "/auth/game-ticket", 200, R"({"ticket":"e2e-ticket"})");

    // The player's Java 21, which the player names on the settings page.
    auto runtime = java::testing::runtime("21.0.5", "amd64");
    runtime.script = java_script();
    java = std::make_unique<FakeJava>(folder_.path() / "jdk", runtime);

    std::string routes;
    for (const auto& entry : publisher.fake.connect_to_all()) routes += (routes.empty() ? "" : ",") + entry;
    auto vars = private_home(folder_.path());
    vars["KYV_E2E_CA_FILE"] = test_pki().ca_file.string();
    vars["KYV_E2E_CONNECT_TO"] = routes;
    env_ = environment_with(vars);
    // The launcher runs only the installer whose digest its configuration pins.
    pin_loader_installer(data_folder(), sha256_of(kInstaller));
  }

  // The launch button's label on the home page.
  std::string launch_label() {
    return session_->execute("return document.querySelector('.launch-button strong')?.textContent ?? null;").dump();
  }

  minecraft::test::FakePublisher publisher;
  std::unique_ptr<FakeJava> java;
};

TEST_F(FirstStart, SavesJavaInstallsSignsInLaunchesAndStops) {
  open_session(kFakesProgram);
  ASSERT_TRUE(session_->wait_until(
      "return document.querySelector('.launch-button strong')?.textContent === 'УСТАНОВИТЬ';", 30s))
      << launch_label();

  // The Java path typed on the settings page and saved: the core's snapshot carries it.
  ASSERT_TRUE(show_page("/settings"));
  replace_text(
      "return [...document.querySelectorAll('.settings-grid label')]"
      "  .find((label) => label.querySelector('span')?.textContent === 'Путь к Java 21')"
      "  ?.querySelector('input');",
      java->executable().string());
  click_found("return document.querySelector('.settings-actions .primary-button');");
  ASSERT_TRUE(session_->wait_until("return !!document.querySelector('.save-feedback.saved, .error-notice');", 30s));
  ASSERT_EQ(session_->execute("return document.querySelector('.error-notice')?.textContent ?? null;"), nullptr);
  const json snapshot = session_->execute_async(settle("window.__KYV_SHELL__.invoke('refresh_snapshot')"));
  ASSERT_EQ(snapshot["ok"], true) << snapshot.dump();
  EXPECT_EQ(snapshot["value"]["settings"]["javaPath"], java->executable().string());
  save_screenshot("settings-saved");
  ASSERT_TRUE(show_page("/"));

  // Every progress line the home page shows from the press on.
  session_->execute(
      "window.__progress = [];"
      "const note = () => {"
      "  const head = document.querySelector('.hero-progress .progress-head');"
      "  if (head && window.__progress.at(-1) !== head.textContent) window.__progress.push(head.textContent);"
      "};"
      "new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });");
  click_found("return document.querySelector('.launch-button');");
  ASSERT_TRUE(
      session_->wait_until("return document.querySelector('.launch-button strong')?.textContent === 'ЗАПУСТИТЬ' &&"
                           " !document.querySelector('.launch-button').hasAttribute('aria-disabled');",
                           120s))
      << launch_label() << " "
      << session_->execute("return document.querySelector('.error-notice')?.textContent ?? null;").dump();
  const json progress = session_->execute("return window.__progress;");
  // The transfer was seen while it ran: a stage with its share done, before the end.
  bool transfer_seen = false;
  for (const auto& line : progress)
    transfer_seen = transfer_seen || line.get<std::string>().find('%') != std::string::npos;
  EXPECT_TRUE(transfer_seen) << progress.dump();
  EXPECT_EQ(session_->execute("return document.querySelector('.error-notice')?.textContent ?? null;"), nullptr);
  EXPECT_TRUE(fs::exists(game_folder() / "versions/1.21.1/1.21.1.json"));
  EXPECT_EQ(files_below(game_folder() / "mods"),
            (std::map<std::string, std::string>{{"kyvcore.jar", "core mod bytes"}, {"zoom.jar", "zoom"}}));
  save_screenshot("home-installed");

  // The install page agrees: every stage done.
  ASSERT_TRUE(show_page("/install"));
  EXPECT_EQ(session_->execute("return document.querySelectorAll('.stage-list li:not(.done)').length;"), 0);

  // The client jar lost: a file check restores it (slowly: the client is sent slowly), and what it
  // did reaches the player who left the install page for Home while it ran, and again on return.
  ASSERT_TRUE(fs::remove(game_folder() / "versions/1.21.1/1.21.1.jar"));
  click_found(
      "return [...document.querySelectorAll('.install-main button')].find((b) => b.textContent === 'Проверить "
      "файлы');");
  ASSERT_TRUE(session_->wait_until("return !!document.querySelector('.install-main button[aria-disabled]');", 60s));
  ASSERT_TRUE(show_page("/"));
  EXPECT_TRUE(session_->wait_until(
      "return document.querySelector('.launch-result')?.textContent === 'Восстановлено файлов: 1';", 120s))
      << session_->execute("return document.querySelector('.hero-copy').innerText;").dump();
  EXPECT_TRUE(fs::exists(game_folder() / "versions/1.21.1/1.21.1.jar"));
  ASSERT_TRUE(show_page("/install"));
  EXPECT_EQ(session_->execute("return document.querySelector('.install-result').textContent;"),
            "Восстановлено файлов: 1");
  save_screenshot("install-check-result");

  // Sign-in with the server account.
  sign_in_on_account_page("Steve", "e2e-password");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(session_->execute("return document.querySelector('.account-text strong').textContent;"), "Steve");
  const auto logins = [&] {
    int count = 0;
    for (const auto& request : publisher.fake.requests()) count += request.path == "/api/v1/auth/login" ? 1 : 0;
    return count;
  };
  EXPECT_EQ(logins(), 1);
  save_screenshot("account-signed-in");

  // Play: the game starts with the ticket the server gave for the session kept at sign-in.
  ASSERT_TRUE(show_page("/"));
  click_found("return document.querySelector('.launch-button');");
  ASSERT_TRUE(session_->wait_until(
      "return document.querySelector('.launch-button strong')?.textContent === 'ИГРА ЗАПУЩЕНА';", 60s))
      << launch_label() << " "
      << session_->execute("return document.querySelector('.error-notice')?.textContent ?? null;").dump();
  const auto game_runs = [&] {
    std::vector<FakeJavaRun> found;
    for (auto& run : java->runs()) {
      if (run.env.contains("KYV_TALMA_GAME_TICKET")) found.push_back(std::move(run));
    }
    return found;
  };
  ASSERT_EQ(game_runs().size(), 1u);
  EXPECT_EQ(game_runs()[0].env.at("KYV_TALMA_GAME_TICKET"), "e2e-ticket");
  bool ticket_asked = false;
  for (const auto& request : publisher.fake.requests()) {
    ticket_asked = ticket_asked || (request.path == "/api/v1/auth/game-ticket" &&
                                    request.header("authorization") == "Bearer e2e-session");
  }
  EXPECT_TRUE(ticket_asked);
  save_screenshot("home-game-running");

  // Stopped, the game's process ends and the button offers a start again.
  const json stopped = session_->execute_async(settle("window.__KYV_SHELL__.invoke('stop_game')"));
  ASSERT_EQ(stopped["ok"], true) << stopped.dump();
  EXPECT_TRUE(
      session_->wait_until("return document.querySelector('.launch-button strong')?.textContent === 'ЗАПУСТИТЬ';", 60s))
      << launch_label();
}

}  // namespace
}  // namespace kyv::test
