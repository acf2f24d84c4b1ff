// The player's installed pack when the modpack server is away, in the real window over the real
// core: with the server's manifest answering 503, and again with no network at all, Home shows the
// pack that is installed (its version and change log) and offers no update toward the older pack
// built into the launcher. And the repair Home asks for when a mod folder cannot be listed says
// why and what to do, instead of ending as if it had mended something.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../updater/pack_fixture.hpp"
#include "https_fake.hpp"
#include "kyv/deployment.hpp"
#include "launcher_desktop.hpp"
#include "manifests/manifest_sources.hpp"
#include "test_ca.hpp"

namespace kyv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kManifestUrl =
    "https://" + std::string(deployment::server_web_host) + "/launcher/modpack.manifest.json";

class ServerAway : public LauncherDesktop {
 protected:
  void SetUp() override {
    LauncherDesktop::SetUp();
    if (HasFatalFailure()) return;
    // Pack 1.8.0, installed as an install leaves it: the game's and the loader's version files,
    // the pack's jars and the record of the pack.
    auto installed = pack("1.8.0", {pack_mod("kyvcore", "core mod bytes"), pack_mod("kyvmenu", "menu mod bytes")});
    installed.change_log = {"Сборка 1.8.0: новое меню"};
    write_files(game_folder(),
                {{"versions/1.21.1/1.21.1.json", "{}"},
                 {"versions/neoforge-21.1.238/neoforge-21.1.238.json",
                  R"({"inheritsFrom":"1.21.1","mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",)"
                  R"("libraries":[]})"},
                 {"mods/kyvcore.jar", "core mod bytes"},
                 {"mods/kyvmenu.jar", "menu mod bytes"}});
    ASSERT_TRUE(manifests::write_installed_manifest(game_folder(), installed).has_value());
    fake.respond("GET", kManifestUrl, 503, "down");
  }

  // The launcher started anew, its download client routed by `routes`, and the page past its boot.
  void start(const std::vector<std::string>& routes) {
    session_.reset();
    driver_.reset();
    std::string joined;
    for (const auto& entry : routes) joined += (joined.empty() ? "" : ",") + entry;
    auto vars = private_home(folder_.path());
    vars["KYV_E2E_CA_FILE"] = test_pki().ca_file.string();
    vars["KYV_E2E_CONNECT_TO"] = joined;
    env_ = environment_with(vars);
    open_session(kFakesProgram);
  }

  [[nodiscard]] std::string page_text(const std::string& selector) {
    const auto text = session_->execute("return document.querySelector(arguments[0])?.textContent ?? null;",
                                        nlohmann::json::array({selector}));
    return text.is_string() ? text.get<std::string>() : "(none)";
  }

  // Home shows pack 1.8.0 as installed and ready to play.
  void expect_the_installed_pack_on_home() {
    ASSERT_TRUE(
        session_->wait_until("return document.querySelector('.launch-button strong')?.textContent === 'ЗАПУСТИТЬ' &&"
                             "  document.querySelector('.changelog header strong')?.textContent === '1.8.0';",
                             30s))
        << page_text(".launch-button strong") << " / " << page_text(".changelog header strong");
    EXPECT_EQ(page_text(".changelog ol li bdi"), "Сборка 1.8.0: новое меню");
    EXPECT_EQ(session_->execute("return [...document.querySelectorAll('.metric-card')]"
                                "  .find((card) => card.querySelector('span')?.textContent === 'МОДИФИКАЦИИ')"
                                "  ?.querySelector('strong')?.textContent ?? null;"),
              "2");
    EXPECT_EQ(page_text(".error-notice"), "(none)");
  }

  HttpsFake fake;
};

TEST_F(ServerAway, HomeShowsTheInstalledPackAndARepairThatCannotBeDoneSaysWhy) {
  // The manifest server answers 503.
  ASSERT_NO_FATAL_FAILURE(start(fake.connect_to_all()));
  ASSERT_NO_FATAL_FAILURE(expect_the_installed_pack_on_home());
  save_screenshot("server-away-503");

  // No network at all: every route leads to a port nothing listens on.
  std::vector<std::string> nowhere;
  for (const auto& entry : fake.connect_to_all()) nowhere.push_back(entry.substr(0, entry.rfind(':')) + ":9");
  ASSERT_NO_FATAL_FAILURE(start(nowhere));
  ASSERT_NO_FATAL_FAILURE(expect_the_installed_pack_on_home());
  save_screenshot("server-away-offline");

  // A file where "disabled-mods" belongs: Home asks for a repair, which says why and what to do.
  fs::remove_all(game_folder() / "disabled-mods");
  write_file(game_folder() / "disabled-mods", "not a folder");
  ASSERT_NO_FATAL_FAILURE(start(nowhere));
  ASSERT_TRUE(session_->wait_until(
      "return document.querySelector('.launch-button strong')?.textContent === 'ИСПРАВИТЬ ОШИБКУ';", 30s))
      << page_text(".launch-button strong");
  click_found("return document.querySelector('.launch-button');");
  ASSERT_TRUE(session_->wait_until("return !!document.querySelector('.error-notice');", 30s))
      << page_text(".launch-button strong");
  EXPECT_EQ(page_text(".error-notice strong"), "Папка модов недоступна");
  EXPECT_NE(
      page_text(".error-notice")
          .find("«disabled-mods» в папке игры — файл, а не папка. Переименуйте или уберите его, затем повторите."),
      std::string::npos)
      << page_text(".error-notice");
  EXPECT_EQ(read_file(game_folder() / "disabled-mods"), "not a folder");
  EXPECT_EQ(files_below(game_folder() / "mods"),
            (std::map<std::string, std::string>{{"kyvcore.jar", "core mod bytes"}, {"kyvmenu.jar", "menu mod bytes"}}));
  save_screenshot("repair-says-why");
}

}  // namespace
}  // namespace kyv::test
