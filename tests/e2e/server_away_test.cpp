// The player's installed pack when the modpack server is away, in the real window over the real
// core: with the server's manifest answering 503, and again with no network at all, Home shows the
// pack that is installed (its version and change log) and offers no update toward the older pack
// built into the launcher. And the repair Home asks for when a mod folder cannot be listed says
// why and what to do, instead of ending as if it had mended something. A record that cannot be
// read leaves the pack unchecked until the server answers, which Home and the Mods page say.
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

// The installed record cut in half while the server is away: the launcher cannot tell the installed
// pack, and Home said 1.7.1 of the built-in pack, asked for a repair toward it and counted the
// installed jars as the player's own, deletable on the Mods page. Home and the Mods page say the
// pack will be checked when the server answers, and no jar there can be deleted or switched.
TEST_F(ServerAway, ADamagedRecordLeavesThePackUncheckedAndNoJarDeletable) {
  const auto record = manifests::installed_manifest_path(game_folder());
  const auto text = read_file(record);
  write_file(record, text.substr(0, text.size() / 2));
  ASSERT_NO_FATAL_FAILURE(start(fake.connect_to_all()));
  const std::string notice = "Установленная сборка будет проверена, когда ответит сервер";
  ASSERT_TRUE(
      session_->wait_until("return document.querySelector('.launch-button strong')?.textContent === 'ОБНОВИТЬ' &&"
                           "  !!document.querySelector('.hero-copy .pack-unknown');",
                           30s))
      << page_text(".launch-button strong");
  EXPECT_TRUE(page_text(".hero-copy .pack-unknown").starts_with(notice)) << page_text(".hero-copy .pack-unknown");
  EXPECT_EQ(page_text(".changelog header strong"), "не проверена");
  EXPECT_EQ(page_text(".changelog ol"), "");
  save_screenshot("pack-unknown-home");

  ASSERT_TRUE(show_page("/mods"));
  ASSERT_TRUE(session_->wait_until("return document.querySelectorAll('.mod-row').length === 2;", 30s));
  EXPECT_TRUE(page_text(".mods-page .pack-unknown").starts_with(notice)) << page_text(".mods-page .pack-unknown");
  EXPECT_EQ(session_->execute("return document.querySelectorAll('.mod-row .icon-button.danger').length;"), 0);
  EXPECT_EQ(session_->execute("return [...document.querySelectorAll('.mod-row input[type=checkbox]')]"
                              "  .every((box) => box.disabled);"),
            true);
  save_screenshot("pack-unknown-mods");
  EXPECT_EQ(files_below(game_folder() / "mods"),
            (std::map<std::string, std::string>{{"kyvcore.jar", "core mod bytes"}, {"kyvmenu.jar", "menu mod bytes"}}));
}

// "disabled-mods" a link to a drive that is not plugged in, "mods" holding the pack's jars: the Mods
// page said "0 файлов" and «Ничего не найдено» with «ДОБАВИТЬ .JAR» open, and Home's card "— · 0
// установлено". Both say the mod folder cannot be read, and the Mods page why and what to do.
TEST_F(ServerAway, AModFolderThatCannotBeReadIsNoEmptyList) {
  fs::remove_all(game_folder() / "disabled-mods");
  fs::create_directory_symlink(folder_.path() / "unplugged" / "disabled-mods", game_folder() / "disabled-mods");
  ASSERT_NO_FATAL_FAILURE(start(fake.connect_to_all()));
  const std::string card =
      "([...document.querySelectorAll('.metric-card')]"
      "  .find((card) => card.querySelector('span')?.textContent === 'МОДИФИКАЦИИ')?.querySelector('small')"
      "  ?.textContent ?? null)";
  ASSERT_TRUE(session_->wait_until("return " + card + " === 'папка модов недоступна';", 30s))
      << session_->execute("return " + card + ";");

  ASSERT_TRUE(show_page("/mods"));
  ASSERT_TRUE(session_->wait_until("return !!document.querySelector('.mods-page .mods-unreadable');", 30s));
  EXPECT_EQ(page_text(".mods-page .page-title p"), "Папка модов недоступна");
  EXPECT_NE(page_text(".mods-page .mods-unreadable")
                .find("«disabled-mods» в папке игры — ссылка на папку, которой сейчас нет (например, на "
                      "неподключённом диске)."),
            std::string::npos)
      << page_text(".mods-page .mods-unreadable");
  EXPECT_EQ(page_text(".mods-page .empty-state strong"), "Список модов не прочитан");
  EXPECT_EQ(session_->execute("return document.querySelector('.mods-page .page-title .primary-button')"
                              "  ?.getAttribute('aria-disabled') ?? null;"),
            "true");
  save_screenshot("mods-unreadable");
}

}  // namespace
}  // namespace kyv::test
