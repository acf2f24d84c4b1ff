/*
 * Tests launcher start-up through init_app_state and start_or_report. They check where the data
 * folder is found from HOME and XDG_DATA_HOME, what a first start creates and logs, and how an
 * oversized log, leftover argument files and cut-off settings writes are handled. They also check
 * that a bad configuration file stops start-up while a bad settings file is moved aside. Each
 * start gets StartOptions built from an explicit environment map and a fixed system clock, so the
 * expected log lines can be written out in full. StartTest keeps one temp folder and its options;
 * data_dir_with points the options at a fresh folder so each case starts from its own files.
 */
#include <gtest/gtest.h>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "config/app_config.hpp"
#include "launcher/argument_file.hpp"
#include "lib/app_state.hpp"
#include "lib/run.hpp"
#include "manifests/builtin_manifest.hpp"
#include "settings/user_settings.hpp"
#include "temp_dir.hpp"

namespace kyv::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::read_file;
using test::TempDir;
using test::write_file;

// A fixed instant, down to the millisecond; the ".042" in the expected log lines and in checked_at
// comes from its 42ms.
constexpr auto kStartTime = date::sys_days{date::year{2025} / 4 / 1} + 9h + 15min + 30s + 42ms;

// Only the environment and the system clock are set; everything else keeps its StartOptions
// default. The empty-map cases below fail, so the test process's own HOME is not what the start
// reads.
StartOptions options_for(std::map<std::string, std::string, std::less<>> vars) {
  StartOptions options;
  options.environment = platform::Environment(std::move(vars));
  options.clocks.system = [] { return system_clock::time_point(kStartTime); };
  return options;
}

// The data folder is found under XDG_DATA_HOME, as on a desktop session.
class StartTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // Where the start is expected to put its data: the application's folder name under
  // XDG_DATA_HOME.
  fs::path data_dir = tmp / "share" / "KYV TALMA Launcher";
  // Both variables are set, and data_dir above is under XDG_DATA_HOME, so XDG_DATA_HOME wins over
  // HOME. The test without it shows the HOME fallback.
  StartOptions options = options_for({{"HOME", (tmp / "home").string()}, {"XDG_DATA_HOME", (tmp / "share").string()}});

  // A data folder in `here`, made the next start's, holding `file` with `content` (a folder when
  // `folder`).
  fs::path data_dir_with(const TempDir& here, const std::string& file, const std::string& content, bool folder) {
    // Replaces the fixture's options, so the next start uses `here` rather than tmp and a case
    // cannot see an earlier case's files.
    options = options_for({{"HOME", (here / "home").string()}, {"XDG_DATA_HOME", (here / "share").string()}});
    const auto dir = here / "share" / "KYV TALMA Launcher";
    fs::create_directories(dir);
    if (folder) {
      fs::create_directories(dir / file);
    } else {
      write_file(dir / file, content);
    }
    return dir;
  }

  // On an unexpected success, this returns a default LauncherError instead of calling error() on a
  // value, so the caller's checks fail cleanly.
  [[nodiscard]] LauncherError start_error() const {
    auto state = init_app_state(options);
    EXPECT_FALSE(state.has_value());
    return state ? LauncherError() : state.error();
  }
};

TEST_F(StartTest, WithNoFilesItStartsFromTheBuiltInValuesAndWritesTheFirstLogLine) {
  auto state = init_app_state(options);
  ASSERT_TRUE(state.has_value()) << state.error().message;
  const AppState& s = **state;

  EXPECT_EQ(s.data_dir, data_dir);
  EXPECT_EQ(s.config, config::parse_app_config(config::builtin_config_text()).value());
  EXPECT_EQ(s.settings.current(), settings::UserSettings::defaults(data_dir / "instance"));
  EXPECT_TRUE(fs::is_directory(data_dir / "logs"));
  EXPECT_EQ(read_file(data_dir / "logs" / "launcher.log"),
            "2025-04-01T09:15:30.042Z [INFO] KYV TALMA Launcher 0.3.5 initialized\n");
  // The in-memory log holds just the one start-up line, the same line that went to launcher.log.
  ASSERT_EQ(s.log->recent().size(), 1u);
  // Nothing is written or created beyond the folders and the log.
  EXPECT_FALSE(fs::exists(data_dir / "settings.json"));
  EXPECT_FALSE(fs::exists(data_dir / "instance"));
  EXPECT_FALSE(fs::exists(data_dir / "launcher.config.json"));

  // A fresh start has no install running, nothing transferred or cancelled, no server manifest,
  // the server marked offline as of the start instant, and no game in the slot.
  EXPECT_EQ(s.install->copy(), models::InstallState::idle());
  EXPECT_EQ(s.transferred->load(), 0u);
  EXPECT_FALSE(s.cancel->load());
  EXPECT_EQ(s.built_in_pack, manifests::local_manifest().value());
  EXPECT_EQ(s.server_pack.copy().manifest, std::nullopt);
  EXPECT_EQ(s.server_status.copy(), server_status::ServerStatus::offline(system_clock::time_point(kStartTime)));
  // Unlike the log's "Z", the status time carries a "+00:00" offset.
  EXPECT_EQ(s.server_status.copy().checked_at, "2025-04-01T09:15:30.042+00:00");
  EXPECT_FALSE((*state)->game.lock().occupied());
}

TEST_F(StartTest, ALogGrownBeyond10MiBIsMovedAsideAndTheFirstLineSaysSo) {
  fs::create_directories(data_dir / "logs");
  write_file(data_dir / "logs" / "launcher.log", "");
  // 10 MiB plus one byte, 10485761, is just over the limit. The moved file keeps every byte, and
  // the new first line repeats that count.
  fs::resize_file(data_dir / "logs" / "launcher.log", 10 * 1024 * 1024 + 1);
  ASSERT_TRUE(init_app_state(options).has_value());
  EXPECT_EQ(fs::file_size(data_dir / "logs" / "launcher.log.1"), 10u * 1024 * 1024 + 1);
  EXPECT_EQ(read_file(data_dir / "logs" / "launcher.log"),
            "2025-04-01T09:15:30.042Z [INFO] KYV TALMA Launcher 0.3.5 initialized; the previous log (10485761 bytes) "
            "was moved to launcher.log.1\n");
}

TEST_F(StartTest, ASecondStartAddsItsOwnFirstLineToTheSameLog) {
  ASSERT_TRUE(init_app_state(options).has_value());
  // The clock is fixed, so both starts write the same line; two lines rather than one show the
  // second start appends rather than truncates.
  ASSERT_TRUE(init_app_state(options).has_value());
  EXPECT_EQ(read_file(data_dir / "logs" / "launcher.log"),
            "2025-04-01T09:15:30.042Z [INFO] KYV TALMA Launcher 0.3.5 initialized\n"
            "2025-04-01T09:15:30.042Z [INFO] KYV TALMA Launcher 0.3.5 initialized\n");
}

// A launcher killed while it started the game left the game's argument file, the access token on
// it: the next start removes it, never one a running launcher holds or is making this moment.
TEST_F(StartTest, ArgumentFilesLeftByALauncherThatEndedAreRemovedAtStartUp) {
  fs::create_directories(data_dir);
  // Age alone does not decide removal. "left" is old and unheld, so it goes. "held" is old but
  // still owned by a live ArgumentFile, "making" is fresh, and the notes file is old but lacks the
  // hex name, so all three stay. The log counts 1.
  const auto an_hour_ago = fs::file_time_type::clock::now() - 1h;
  const auto left = data_dir / "game-arguments-00000000000000aa.txt";
  write_file(left, "\"--accessToken\"\n\"secret\"\n");
  fs::last_write_time(left, an_hour_ago);
  // `held` lives to the end of the test, so its file is held during the start below.
  auto held = launcher::ArgumentFile::create(data_dir, {"--accessToken", "held"}, "test");
  ASSERT_TRUE(held.has_value());
  fs::last_write_time(held->path(), an_hour_ago);
  const auto making = data_dir / "game-arguments-00000000000000bb.txt";
  write_file(making, "\"--accessToken\"\n\"making\"\n");
  write_file(data_dir / "game-arguments-notes.md", "not the launcher's");
  fs::last_write_time(data_dir / "game-arguments-notes.md", an_hour_ago);

  ASSERT_TRUE(init_app_state(options).has_value());
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(held->path()));
  EXPECT_TRUE(fs::exists(making));
  EXPECT_TRUE(fs::exists(data_dir / "game-arguments-notes.md"));
  EXPECT_NE(read_file(data_dir / "logs" / "launcher.log").find("[INFO] Stale game argument files removed: 1\n"),
            std::string::npos);
}

TEST_F(StartTest, TheDataFolderFollowsTheHomeFolderWithoutXdgDataHome) {
  options = options_for({{"HOME", (tmp / "home").string()}});
  auto state = init_app_state(options);
  ASSERT_TRUE(state.has_value()) << state.error().message;
  EXPECT_EQ((*state)->data_dir, tmp / "home" / ".local" / "share" / "KYV TALMA Launcher");
  EXPECT_TRUE(fs::is_directory((*state)->data_dir / "logs"));
}

TEST_F(StartTest, WithoutAHomeFolderTheDataFolderIsUnavailable) {
  // An absent home, a relative HOME and a relative XDG_DATA_HOME with no HOME all give the same
  // non-retryable error.
  const std::map<std::string, std::string, std::less<>> environments[] = {
      {},
      {{"HOME", "relative/home"}},
      {{"XDG_DATA_HOME", "relative/share"}},
  };
  for (const auto& vars : environments) {
    SCOPED_TRACE(testing::Message() << vars.size() << " variables");
    options = options_for(vars);
    const auto error = start_error();
    EXPECT_EQ(error.code, "DATA_DIR_UNAVAILABLE");
    EXPECT_EQ(error.message, "Не удалось определить папку данных приложения");
    EXPECT_EQ(error.detail, std::nullopt);
    EXPECT_EQ(error.recommendation, std::nullopt);
    EXPECT_FALSE(error.retryable);
  }
}

TEST_F(StartTest, FoldersThatCannotBeCreatedStopStartUp) {
  struct Case {
    const char* blocker;  // a file where a folder must go, relative to the temp folder
    const char* message;
  };
  const Case cases[] = {
      {"share", "Не удалось создать папку приложения"},                     // a parent of the data folder
      {"share/KYV TALMA Launcher", "Не удалось создать папку приложения"},  // the data folder itself
      {"share/KYV TALMA Launcher/logs", "Не удалось создать папку логов"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocker);
    TempDir here;
    options = options_for({{"XDG_DATA_HOME", (here / "share").string()}});
    // The blocker's parents are made first, then a plain file takes the blocker's place, so
    // creating the folders fails at that point.
    fs::create_directories((here / c.blocker).parent_path());
    write_file(here / c.blocker, "not a folder");
    const auto error = start_error();
    EXPECT_EQ(error.code, "IO_ERROR");
    EXPECT_EQ(error.message, c.message);
    EXPECT_TRUE(error.detail.has_value());
    // Unlike a missing home folder, a folder that cannot be created is reported as retryable.
    EXPECT_TRUE(error.retryable);
  }
}

// A settings file as the launcher writes it, changed by `edit`.
std::string settings_text(const fs::path& data_dir, const std::function<void(nlohmann::ordered_json&)>& edit) {
  // The file starts as the launcher writes the defaults, so only the edited key differs.
  // ordered_json keeps the key order of that text.
  auto file = nlohmann::ordered_json::parse(
      settings::settings_file_text(settings::UserSettings::defaults(data_dir / "instance")).value());
  edit(file);
  return file.dump(2);
}

std::string config_text(const std::function<void(nlohmann::ordered_json&)>& edit) {
  // The built-in configuration, edited in place, so each case changes only the key it names.
  auto file = nlohmann::ordered_json::parse(config::builtin_config_text());
  edit(file);
  return file.dump(2);
}

TEST_F(StartTest, ABadConfigurationFileStopsStartUpWithoutFallingBack) {
  struct Case {
    const char* name;
    const char* file;     // in the data folder
    std::string content;  // written as the file; empty name of a folder when `folder`
    bool folder;
    const char* code;
    const char* detail_part;  // found in the error's detail; "" to skip
  };
  const Case cases[] = {
      {"empty configuration", "launcher.config.json", "", false, "INVALID_JSON", "EOF while parsing"},
      {"broken configuration", "launcher.config.json", "{\"profileName\": ", false, "INVALID_JSON", "line 1"},
      {"not a configuration", "launcher.config.json", "{}", false, "INVALID_JSON", "missing field `profileName`"},
      {"configuration folder", "launcher.config.json", "", true, "IO_ERROR", ""},
      {"other game version", "launcher.config.json", config_text([](auto& c) { c["minecraftVersion"] = "1.20.1"; }),
       false, "UNSUPPORTED_PROFILE", ""},
      {"plain http site", "launcher.config.json",
       config_text([](auto& c) { c["siteUrl"] = "http://kyv-talma.example/"; }), false, "INSECURE_CONFIG_URL", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir here;
    // The launcher.config.json case with `folder` set makes a directory where the file belongs.
    const auto dir = data_dir_with(here, c.file, c.content, c.folder);
    const auto error = start_error();
    EXPECT_EQ(error.code, c.code) << error.message << " / " << error.detail.value_or("");
    if (*c.detail_part != '\0') {
      EXPECT_NE(error.detail.value_or("").find(c.detail_part), std::string::npos);
    }
    if (error.code == "IO_ERROR") {
      EXPECT_EQ(error.message, "Не удалось прочитать launcher.config.json");
    }
    // Start-up stopped before the log: no folder, no line.
    EXPECT_FALSE(fs::exists(dir / "logs"));
  }
}

// A settings file that cannot be used as it is never locks the player out: the launcher starts
// with what it can keep of it (the defaults for the rest), keeps the file aside and says so once
// in the log.
TEST_F(StartTest, ABadSettingsFileIsMovedAsideAndStartUpGoesOnWithTheDefaults) {
  struct Case {
    const char* name;
    std::string content;
    bool folder;
    const char* reason;  // found in the WARN line
    bool values_kept;    // the values that pass are written back as the new file
    bool folder_kept;    // among them the game folder the file names (another start's data folder)
  };
  // "missing a key" and "too little memory" still parse, so the values that pass are written back.
  // "root as the game folder" loses that folder, so the default one is used. The empty,
  // zero-filled and folder cases keep nothing.
  const Case cases[] = {
      {"empty", "", false, "EOF while parsing", false, false},
      {"zero-filled", std::string(512, '\0'), false, "Получены некорректные данные", false, false},
      {"missing a key", settings_text(data_dir, [](auto& s) { s.erase("maxMemoryMb"); }), false,
       "missing field `maxMemoryMb`", true, true},
      {"too little memory", settings_text(data_dir, [](auto& s) { s["minMemoryMb"] = 512; }), false,
       "Некорректный объём памяти", true, true},
      {"root as the game folder", settings_text(data_dir, [](auto& s) { s["gameDirectory"] = "/"; }), false,
       "Нельзя использовать корневую или домашнюю папку", true, false},
      {"a folder", "", true, "Не удалось прочитать настройки", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir here;
    const auto dir = data_dir_with(here, "settings.json", c.content, c.folder);
    auto state = init_app_state(options);
    ASSERT_TRUE(state.has_value()) << state.error().message << " / " << state.error().detail.value_or("");
    auto expected = settings::UserSettings::defaults(dir / "instance");
    // The written-back file names tmp's instance folder, not the default one under `here`, so a
    // kept game folder shows as that path.
    if (c.folder_kept) expected.game_directory = (data_dir / "instance").string();
    EXPECT_EQ((*state)->settings.current(), expected);
    // A new settings.json exists only when passing values were written back; otherwise the bad one
    // was just moved away.
    EXPECT_EQ(fs::exists(dir / "settings.json"), c.values_kept);
    if (c.folder) {
      EXPECT_TRUE(fs::is_directory(dir / "settings.json.bad"));
    } else {
      EXPECT_EQ(read_file(dir / "settings.json.bad"), c.content);
    }
    const auto lines = (*state)->log->recent();
    // One start-up line plus exactly one WARN line, which gives the reason and the .bad name.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("[WARN] Settings file cannot be used"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(c.reason), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("moved to settings.json.bad"), std::string::npos) << lines[1];
  }
}

// What settings writes cut off by a crash left is removed at the next start: the temporary files
// beside "settings.json" and beside the game folder's preference files, and nothing else.
TEST_F(StartTest, TheTemporaryFilesOfCutOffSettingsWritesAreRemovedAndNothingElse) {
  // This game folder lies outside the data folder. It is reached only because settings.json names
  // it, so the cleanup follows the settings.
  const auto game = tmp / "games" / "kyv";
  auto chosen = settings::UserSettings::defaults(game);
  fs::create_directories(data_dir);
  write_file(data_dir / "settings.json", settings::settings_file_text(chosen).value());
  struct Name {
    fs::path path;
    bool removed;
  };
  // A name is removed only if it is one of these files plus "." and sixteen lowercase hex digits
  // plus ".part". Dropping the digits, using uppercase, using four digits, naming another file, or
  // placing a known name in the wrong folder all keep the file.
  const Name names[] = {
      {data_dir / "settings.json.0123456789abcdef.part", true},
      {game / "config" / "cullleaves.json.fedcba9876543210.part", true},
      {game / "config" / "plasmovoice" / "client.toml.00000000000000ff.part", true},
      // Not a name the launcher makes for these files.
      {data_dir / "settings.json.part", false},
      {data_dir / "settings.json.0123456789ABCDEF.part", false},
      {data_dir / "settings.json.0123.part", false},
      {data_dir / "account.json.0123456789abcdef.part", false},
      {game / "config" / "fml.toml.0123456789abcdef.part", false},
      {game / "config" / "client.toml.0123456789abcdef.part", false},
      {game / "mods" / "cullleaves.json.0123456789abcdef.part", false},
  };
  for (const auto& name : names) write_file(name.path, "cut off");
  // A folder and a link of the launcher's form are none of its files.
  fs::create_directories(data_dir / "settings.json.1111111111111111.part");
  fs::create_symlink(data_dir / "settings.json", data_dir / "settings.json.2222222222222222.part");

  auto state = init_app_state(options);
  ASSERT_TRUE(state.has_value()) << state.error().message;
  for (const auto& name : names) EXPECT_EQ(fs::exists(name.path), !name.removed) << name.path;
  EXPECT_TRUE(fs::is_directory(data_dir / "settings.json.1111111111111111.part"));
  EXPECT_TRUE(fs::is_symlink(data_dir / "settings.json.2222222222222222.part"));
  // The real settings.json is read as written; only its temporary neighbours went.
  EXPECT_EQ((*state)->settings.current(), chosen);
  const auto lines = (*state)->log->recent();
  ASSERT_EQ(lines.size(), 2u);
  // Data-folder entries are named by file name and game-folder entries by full path, in the order
  // given here.
  EXPECT_NE(
      lines[1].find("[INFO] Removed what interrupted settings writes left: settings.json.0123456789abcdef.part, " +
                    game.string() + "/config/cullleaves.json.fedcba9876543210.part, " + game.string() +
                    "/config/plasmovoice/client.toml.00000000000000ff.part"),
      std::string::npos)
      << lines[1];

  // Nothing left: nothing said.
  auto again = init_app_state(options);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)->log->recent().size(), 1u);
}

TEST_F(StartTest, AConfigurationFileReplacesTheBuiltInOneWholeAndASettingsFileIsUsedAsRead) {
  fs::create_directories(data_dir);
  write_file(data_dir / "launcher.config.json", config_text([](auto& c) {
               c["profileName"] = "Тестовый профиль";
               c.erase("manifestUrl");
             }));
  write_file(data_dir / "settings.json", settings_text(data_dir, [this](auto& s) {
               s["gameDirectory"] = (tmp / "games" / "kyv").string();
               s["maxMemoryMb"] = 6144;
             }));
  auto state = init_app_state(options);
  ASSERT_TRUE(state.has_value()) << state.error().message << " / " << state.error().detail.value_or("");
  EXPECT_EQ((*state)->config.profile_name, "Тестовый профиль");
  // manifestUrl was erased from the file and stays absent. Had the files been merged, the built-in
  // value would be here.
  EXPECT_EQ((*state)->config.manifest_url, std::nullopt);  // nothing merged from the built-in one
  const auto settings = (*state)->settings.current();
  EXPECT_EQ(settings.game_directory, (tmp / "games" / "kyv").string());
  EXPECT_EQ(settings.max_memory_mb, 6144u);
  // The game folder named in the settings is only read, not created, at start-up.
  EXPECT_FALSE(fs::exists(tmp / "games"));
}

TEST_F(StartTest, AFailedStartIsReportedOnTheErrorStreamWithoutAState) {
  // An empty environment fails before any folder exists. The error's message goes to the stream
  // under a fixed prefix.
  options = options_for({});
  std::ostringstream err;
  EXPECT_EQ(start_or_report(options, err), nullptr);
  EXPECT_EQ(err.str(), "failed to initialize KYV TALMA Launcher: Не удалось определить папку данных приложения\n");

  // A blocked logs folder: nothing is logged anywhere.
  options = options_for({{"XDG_DATA_HOME", (tmp / "share").string()}});
  fs::create_directories(data_dir);
  // A file where the logs folder belongs fails start-up before the log can be opened, so the
  // stream is the only report.
  write_file(data_dir / "logs", "");
  std::ostringstream err2;
  EXPECT_EQ(start_or_report(options, err2), nullptr);
  EXPECT_EQ(err2.str(), "failed to initialize KYV TALMA Launcher: Не удалось создать папку логов\n");
}

TEST_F(StartTest, ASuccessfulStartWritesNothingToTheErrorStream) {
  std::ostringstream err;
  // On success the state is returned and the stream stays empty.
  auto state = start_or_report(options, err);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace kyv::lib
