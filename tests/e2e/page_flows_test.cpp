// What a player does on the pages, in the real window over the real core: every step is a click
// through the driver, every check waits for the state the page or the disk reaches.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../mods/jars.hpp"
#include "launcher_desktop.hpp"

namespace kyv::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Polls `holds` until it is true or `limit` has passed.
template <typename Check>
bool eventually(Check holds, std::chrono::milliseconds limit = 60s) {
  for (const auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
    if (holds()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return holds();
}

// The entry names of a zip archive, or none while it cannot be read to its end (still being
// written, or not there yet).
std::optional<std::set<std::string>> zip_entries(const fs::path& path) {
  std::unique_ptr<archive, decltype(&archive_read_free)> zip(archive_read_new(), archive_read_free);
  archive_read_support_format_zip(zip.get());
  if (archive_read_open_filename(zip.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) return std::nullopt;
  std::set<std::string> names;
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(zip.get(), &entry)) == ARCHIVE_OK) {
    names.insert(archive_entry_pathname(entry));
    if (archive_read_data_skip(zip.get()) != ARCHIVE_OK) return std::nullopt;
  }
  if (status != ARCHIVE_EOF) return std::nullopt;
  return names;
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) found.push_back(it->path());
  return found;
}

// A mod's switch on the page, found by the mod's name: "on"/"off", with " locked" while it
// cannot be used (disabled, or locked while an operation runs), or "missing".
const std::string kSwitchState =
    "((name) => {"
    "  const input = document.querySelector(`.mod-row .switch input[aria-label=\"${name}\"]`);"
    "  const locked = input && (input.disabled || input.getAttribute('aria-disabled') === 'true');"
    "  return !input ? 'missing' : (input.checked ? 'on' : 'off') + (locked ? ' locked' : '');"
    "})(arguments[0])";

TEST_F(LauncherDesktop, ModSwitchFollowsTheModsFolder) {
  // Two of the player's own jars, carrying real mods' metadata.
  const fs::path enabled_folder = game_folder() / "mods";
  fs::create_directories(enabled_folder);
  const std::string file = "CustomSkinLoader_NeoForge-14.28.jar";
  kyv::mods::test::write_mod_jar(enabled_folder / file,
                                 kyv::mods::test::fixture("customskinloader.neoforge.mods.toml"));
  kyv::mods::test::write_mod_jar(enabled_folder / "twilightforest-4.7.jar",
                                 kyv::mods::test::fixture("twilightforest.neoforge.mods.toml"));

  open_session();
  ASSERT_TRUE(show_page("/mods"));
  const auto switch_is = [&](const std::string& name, const std::string& wanted) {
    return session_->wait_until("return " + kSwitchState + " === arguments[1];", 60s, json::array({name, wanted}));
  };
  const std::string skins = "CustomSkinLoader";
  // The player's own files, by the names their metadata gives (the list holds only the rows in
  // view, and the pack's mods come first).
  click_found("return [...document.querySelectorAll('.segmented button')].find((b) => b.textContent === 'Свои');");
  ASSERT_TRUE(session_->wait_until("return document.querySelectorAll('.mod-row').length === 2;"));
  ASSERT_TRUE(switch_is(skins, "on")) << session_->execute("return " + kSwitchState + ";", json::array({skins}));
  EXPECT_EQ(
      session_->execute("return [...document.querySelectorAll('.mod-row strong')].map((n) => n.textContent).sort();"),
      json({"CustomSkinLoader", "The Twilight Forest"}));
  EXPECT_TRUE(switch_is("The Twilight Forest", "on"));

  // Off with the pointer: the switch follows once the core has moved the file; then on again
  // with the keyboard (Space on the focused switch), which keeps the focus on the switch.
  const auto window = x11_.window_of(launcher_under(driver_->pid()));
  ASSERT_TRUE(window.has_value());
  const std::string focused =
      "const focused = document.activeElement;"
      "return focused.closest('.mods-list') ? focused.getAttribute('aria-label') : focused.tagName;";
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    if (enabled) {
      x11_.focus(*window);
      session_->execute("document.querySelector(`.mod-row .switch input[aria-label=\"${arguments[0]}\"]`).focus();",
                        json::array({skins}));
      x11_.press(XK_space);
    } else {
      click_found(
          "return document.querySelector(`.mod-row .switch input[aria-label=\"${arguments[0]}\"]`)"
          "  .closest('.switch');",
          json::array({skins}));
    }
    ASSERT_TRUE(switch_is(skins, enabled ? "on" : "off"))
        << session_->execute("return " + kSwitchState + ";", json::array({skins}));
    if (enabled) {
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(session_->execute(focused), skins);
    }
    EXPECT_EQ(fs::exists(enabled_folder / file), enabled);
    EXPECT_EQ(fs::exists(game_folder() / "disabled-mods" / file), !enabled);
    EXPECT_EQ(session_->execute("return document.querySelector('.error-notice')?.textContent ?? null;"), nullptr);
    if (!enabled) save_screenshot("mods-switched-off");
  }
  // The core's own list agrees with the page.
  const json snapshot = session_->execute_async(settle("window.__KYV_SHELL__.invoke('refresh_snapshot')"));
  ASSERT_EQ(snapshot["ok"], true) << snapshot.dump();
  json enabled = json::object();
  for (const auto& mod : snapshot["value"]["mods"]) {
    if (mod["origin"] == "player") enabled[mod["fileName"].get<std::string>()] = mod["enabled"];
  }
  EXPECT_EQ(enabled, json({{file, true}, {"twilightforest-4.7.jar", true}}));
}

// Another launcher works on the game folder (it holds the folder's lock, as a launcher in another
// desktop session does while it installs): each mod command answers that the folder is busy, the
// page says so, and nothing is moved.
TEST_F(LauncherDesktop, ModCommandsSayTheFolderIsBusyWhileAnotherLauncherWorksOnIt) {
  const fs::path enabled_folder = game_folder() / "mods";
  fs::create_directories(enabled_folder);
  const std::string file = "CustomSkinLoader_NeoForge-14.28.jar";
  kyv::mods::test::write_mod_jar(enabled_folder / file,
                                 kyv::mods::test::fixture("customskinloader.neoforge.mods.toml"));
  const fs::path downloads = folder_.path() / "Downloads";
  fs::create_directories(downloads);
  const fs::path picked = downloads / "twilightforest-4.7.jar";
  kyv::mods::test::write_mod_jar(picked, kyv::mods::test::fixture("twilightforest.neoforge.mods.toml"));

  open_session();
  ASSERT_TRUE(show_page("/mods"));
  click_found("return [...document.querySelectorAll('.segmented button')].find((b) => b.textContent === 'Свои');");
  const std::string skins = "CustomSkinLoader";
  ASSERT_TRUE(session_->wait_until("return " + kSwitchState + " === 'on';", 30s, json::array({skins})))
      << session_->execute("return " + kSwitchState + ";", json::array({skins}));

  fs::create_directories(game_folder() / ".launcher");
  const fs::path held = folder_.path() / "held";
  ChildProcess other({"flock", (game_folder() / ".launcher" / "game-folder.lock").string(), "sh", "-c",
                      "touch '" + held.string() + "'; exec sleep 120"},
                     env_);
  ASSERT_TRUE(eventually([&] { return fs::exists(held); }));

  // The switch, as the player flips it: the notice names the other window, and the switch stays.
  click_found(
      "return document.querySelector(`.mod-row .switch input[aria-label=\"${arguments[0]}\"]`).closest('.switch');",
      json::array({skins}));
  ASSERT_TRUE(session_->wait_until("return !!document.querySelector('.error-notice');", 30s));
  const json notice = session_->execute("return document.querySelector('.error-notice').textContent;");
  EXPECT_NE(notice.get<std::string>().find("Другое окно лаунчера работает с этой папкой игры"), std::string::npos)
      << notice;
  EXPECT_TRUE(session_->wait_until("return " + kSwitchState + " === 'on';", 60s, json::array({skins})));
  save_screenshot("mods-folder-busy");

  // The other two commands, through the page's own bridge.
  const std::vector<std::string> calls = {"window.__KYV_SHELL__.invoke('delete_user_mod', {id: 'customskinloader'})",
                                          "window.__KYV_SHELL__.invoke('add_user_mod', {path: arguments[0]})"};
  for (const auto& call : calls) {
    SCOPED_TRACE(call);
    const json answer = session_->execute_async(settle(call), json::array({picked.string()}));
    EXPECT_EQ(answer["ok"], false) << answer.dump();
    EXPECT_EQ(answer["error"]["code"], "GAME_FOLDER_BUSY") << answer.dump();
  }
  EXPECT_TRUE(fs::is_regular_file(enabled_folder / file));
  EXPECT_FALSE(fs::exists(game_folder() / "disabled-mods" / file));
  EXPECT_FALSE(fs::exists(enabled_folder / picked.filename()));
}

// A player picks a jar of their own that carries a pack file's name (here the built-in pack's
// Create jar, not installed, in other letter case): the core refuses it and the page says so,
// and nothing reaches the mod folders.
TEST_F(LauncherDesktop, AJarUnderAPackFilesNameIsRefused) {
  const fs::path downloads = folder_.path() / "Downloads";
  fs::create_directories(downloads);
  const fs::path jar = downloads / "Create-1.21.1-6.0.10.JAR";
  kyv::mods::test::write_mod_jar(jar, kyv::mods::test::fixture("twilightforest.neoforge.mods.toml"));

  pid_t launcher = 0;
  open_mods_page_to_add(launcher);
  ASSERT_FALSE(HasFatalFailure());
  const std::string add_button(kAddJarButton);
  const std::vector<Window> before = x11_.viewable_windows_of(launcher);
  click_found("return " + add_button + ";");
  // The file dialog (titled like the application): the launcher's new shown window.
  const auto dialog = new_file_dialog(launcher, before);
  ASSERT_TRUE(dialog.has_value()) << "no file dialog";
  x11_.focus(*dialog);
  const bool answered = choose_in_file_dialog(
      jar.string(), [&] { return session_->wait_until("return !!document.querySelector('.error-notice');", 5s); });
  ASSERT_TRUE(answered) << "no answer on the page";
  const json notice = session_->execute("return document.querySelector('.error-notice').textContent;");
  EXPECT_NE(notice.get<std::string>().find("Файл с таким именем уже существует"), std::string::npos) << notice;
  save_screenshot("mods-pack-file-name-refused");
  for (const char* folder : {"mods", "disabled-mods"}) {
    for (const auto& file : files_in(game_folder() / folder)) ADD_FAILURE() << "left in " << folder << ": " << file;
  }
  // The pack's row stays the pack's, not installed.
  const json snapshot = session_->execute_async(settle("window.__KYV_SHELL__.invoke('refresh_snapshot')"));
  ASSERT_EQ(snapshot["ok"], true) << snapshot.dump();
  for (const auto& mod : snapshot["value"]["mods"]) {
    EXPECT_EQ(mod["origin"], "pack") << mod.dump();
  }
}

// A settings file a hand edit left no JSON (a trailing comma, as editors leave one) keeps the
// player's game folder: the launcher does not offer to install elsewhere, and Home says what
// happened and where the old file lies.
TEST_F(LauncherDesktop, AHandEditedSettingsFileKeepsTheGameFolderAndHomeSaysSo) {
  const fs::path chosen = folder_ / "games" / "kyv";
  const std::string text = "{\n  \"gameDirectory\": \"" + chosen.string() +
                           "\",\n  \"javaPath\": null,\n  \"minMemoryMb\": 2048,\n  \"maxMemoryMb\": 6144,\n}";
  fs::create_directories(data_folder());
  {
    std::ofstream out(data_folder() / "settings.json", std::ios::binary);
    out << text;
  }
  open_session();
  ASSERT_TRUE(
      session_->wait_until("return !!document.querySelector('.hero-copy .settings-reset');", std::chrono::seconds(30)))
      << "Home says nothing of the settings file";
  const auto bad = data_folder() / "settings.json.bad";
  const json said = session_->execute("return document.querySelector('.hero-copy .settings-reset').textContent;");
  EXPECT_NE(said.get<std::string>().find("«" + bad.string() + "»"), std::string::npos) << said;
  EXPECT_EQ(session_->execute("return document.querySelector('.error-notice')?.textContent ?? null;"), nullptr);
  std::ifstream old(bad, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), text);

  ASSERT_TRUE(show_page("/settings"));
  const json field = session_->execute(
      "return [...document.querySelectorAll('.settings-section label')]"
      "  .find((l) => l.querySelector('span')?.textContent === 'Путь к экземпляру').querySelector('input').value;");
  EXPECT_EQ(field, chosen.string());
}

TEST_F(LauncherDesktop, DiagnosticsExportWritesItsArchive) {
  open_session();
  ASSERT_TRUE(show_page("/logs"));
  // The log the archive carries is the one the page lists.
  ASSERT_TRUE(
      session_->wait_until("return document.querySelectorAll('.log-panel pre > span').length > 0 &&"
                           " !document.querySelector('.log-panel pre').textContent.includes('Лог пока пуст.');"));
  const fs::path folder = data_folder() / "diagnostics";
  ASSERT_TRUE(files_in(folder).empty());

  click_found(
      "return [...document.querySelectorAll('.log-toolbar button')]"
      "  .find((button) => button.textContent.trim() === 'Диагностика');");
  std::optional<std::set<std::string>> entries;
  // The archive takes its name once it is whole.
  ASSERT_TRUE(eventually([&] {
    const auto archives = files_in(folder);
    if (archives.size() != 1 || !archives[0].filename().string().ends_with(".zip")) return false;
    entries = zip_entries(archives[0]);
    return entries.has_value() && entries->contains("logs/launcher.log");
  })) << "no complete archive in "
      << folder;
  EXPECT_TRUE(files_in(folder)[0].filename().string().ends_with(".zip")) << files_in(folder)[0];
  EXPECT_EQ(session_->execute("return document.querySelector('.error-notice')?.textContent ?? null;"), nullptr);

  // The notice names the archive and the folder it is really in; copying its path says so; and the
  // notice is still there after a visit to another page.
  const std::string notice = "[...document.querySelectorAll('.diagnostics-saved > div > *')].map((n) => n.textContent)";
  const std::string name = "Архив сохранён: " + files_in(folder)[0].filename().string();
  const std::string where = "Папка архива: " + folder.string();
  ASSERT_TRUE(session_->wait_until("return " + notice + ".join('\\n') === arguments[0];", 60s,
                                   json::array({name + "\n" + where})))
      << session_->execute("return " + notice + ";");
  click_found("return document.querySelector('.diagnostics-saved button.secondary-button');");
  EXPECT_TRUE(session_->wait_until(
      "return document.querySelector('.diagnostics-saved button.secondary-button').textContent === 'Путь скопирован';"))
      << session_->execute("return document.querySelector('.diagnostics-saved button.secondary-button').textContent;");
  save_screenshot("logs-after-export");
  ASSERT_TRUE(show_page("/"));
  ASSERT_TRUE(show_page("/logs"));
  EXPECT_EQ(session_->execute("return " + notice + ";"), json::array({name, where}));
}

}  // namespace
}  // namespace kyv::test
