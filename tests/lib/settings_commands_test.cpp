// save_settings and reset_settings through the dispatcher, over a real data folder and real game
// folders: what the game's preference files, "settings.json", the settings in memory and the
// answer hold after each command, also when a step fails.
#include "lib/settings_commands.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client_preferences/client_preferences.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatch.hpp"
#include "memory_secret_store.hpp"
#include "processes/child_process.hpp"
#include "settings/user_settings.hpp"
#include "settings_driver.hpp"
#include "started_state.hpp"
#include "temp_dir.hpp"

namespace kyv::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using models::CommandReply;
using nlohmann::json;
using settings::UserSettings;
using test::read_file;
using test::write_file;
using Kind = CommandReply::Kind;

const std::string kLeavesFile = "config/cullleaves.json";
const std::string kVoiceFile = "config/plasmovoice/client.toml";

class SettingsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = start_launcher();
    ASSERT_TRUE(started.has_value()) << started.error().message;
    state = std::move(*started);
    data = state->data_dir;
  }

  // A launcher started on the test's data folder (another one, when called again).
  Result<std::shared_ptr<AppState>> start_launcher() const {
    StartOptions options;
    options.environment =
        platform::Environment({{"XDG_DATA_HOME", tmp.path().string()}, {"HOME", (tmp / "home").string()}});
    options.secrets = std::make_shared<test::MemorySecretStore>();
    java::JavaSearch search;  // no runtime probing beyond the test's own folder
    search.jvm_folders = {tmp / "jvm"};
    options.java_search = search;
    return init_app_state(options);
  }

  std::future<CommandReply> start(const std::string& name, const std::string& args) {
    return test::start_command(state, name, args);
  }
  CommandReply call(const std::string& name, const std::string& args = "{}") { return start(name, args).get(); }
  CommandReply save(const UserSettings& s) { return call("save_settings", json{{"settings", as_json(s)}}.dump()); }

  static json as_json(const UserSettings& s) { return json::parse(settings::settings_file_text(s).value()); }
  static json snapshot_settings(const CommandReply& reply) { return json::parse(reply.payload).at("settings"); }

  // Settings the page might send: every value away from its default, in a folder of their own.
  UserSettings edited(const std::string& folder) const {
    auto s = UserSettings::defaults(tmp / folder);
    s.java_path = "/opt/java-21/bin/java";
    s.max_memory_mb = 12288;
    s.width = 1920;
    s.height = 1080;
    s.parallel_downloads = 8;
    s.transparent_leaves = true;
    s.voice_chat_indicator = false;
    s.voice_input_device = "USB \"Pro\" mic";
    return s;
  }

  std::optional<UserSettings> file_settings() const {
    if (!fs::is_regular_file(data / settings::kSettingsFileName)) return std::nullopt;
    auto parsed = settings::parse_user_settings(read_file(data / settings::kSettingsFileName));
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(UserSettings{});
  }
  UserSettings memory() const { return state->settings.current(); }

  test::TempDir tmp;
  std::shared_ptr<AppState> state;
  fs::path data;
};

TEST_F(SettingsCommandsTest, SaveIntoANewFolderWritesItsPreferencesStoresAndAnswersTheSnapshot) {
  const auto next = edited("games/new instance");
  ASSERT_FALSE(fs::exists(tmp / "games"));

  const auto reply = save(next);
  ASSERT_EQ(reply.kind, Kind::value) << reply.payload;
  const auto snapshot = json::parse(reply.payload);
  EXPECT_EQ(snapshot.at("settings"), as_json(next));
  EXPECT_EQ(snapshot.at("instancePath"), next.game_directory);

  EXPECT_EQ(memory(), next);
  EXPECT_EQ(file_settings(), next);
  const fs::path game = next.game_directory;
  EXPECT_EQ(read_file(game / kLeavesFile), "{\n  \"enabled\": true\n}\n");
  EXPECT_EQ(read_file(game / kVoiceFile),
            "[overlay]\nshow_activation_icon = false\n\n[voice]\ninput_device = \"USB \\\"Pro\\\" mic\"\n");
}

TEST_F(SettingsCommandsTest, SettingsWithoutTheOptionalKeysOrAsAnArrayAreStoredWithTheirDefaults) {
  auto object = as_json(edited("games/a"));
  for (const char* key : {"javaPath", "transparentLeaves", "voiceChatIndicator", "voiceInputDevice"}) {
    object.erase(key);
  }
  // In declaration order, as the file form writes them.
  const auto full = nlohmann::ordered_json::parse(settings::settings_file_text(edited("games/b")).value());
  json array = json::array();
  for (const auto& value : full) array.push_back(json(value));

  struct Case {
    const char* name;
    json sent;
    UserSettings expected;
  };
  auto defaulted = edited("games/a");
  defaulted.java_path.reset();
  defaulted.transparent_leaves = false;
  defaulted.voice_chat_indicator = true;
  defaulted.voice_input_device.reset();
  const Case cases[] = {{"object without the optional keys", object, defaulted},
                        {"array in field order", array, edited("games/b")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = call("save_settings", json{{"settings", c.sent}}.dump());
    ASSERT_EQ(reply.kind, Kind::value) << reply.payload;
    EXPECT_EQ(snapshot_settings(reply), as_json(c.expected));
    EXPECT_EQ(memory(), c.expected);
    EXPECT_EQ(file_settings(), c.expected);
    const fs::path game = c.expected.game_directory;
    EXPECT_EQ(read_file(game / kLeavesFile),
              c.expected.transparent_leaves ? "{\n  \"enabled\": true\n}\n" : "{\n  \"enabled\": false\n}\n");
  }
  // Without a microphone the voice section is not written.
  EXPECT_EQ(read_file(tmp / "games/a" / kVoiceFile), "[overlay]\nshow_activation_icon = true\n");
}

TEST_F(SettingsCommandsTest, ResetAfterAFolderChangeGoesBackToTheDataFoldersInstance) {
  const auto moved = edited("elsewhere");
  ASSERT_EQ(save(moved).kind, Kind::value);
  const auto moved_voice = read_file(tmp / "elsewhere" / kVoiceFile);

  const auto reply = call("reset_settings");
  ASSERT_EQ(reply.kind, Kind::value) << reply.payload;
  const auto defaults = UserSettings::defaults(data / "instance");
  const auto answered = snapshot_settings(reply);
  EXPECT_EQ(answered, as_json(defaults));
  EXPECT_EQ(answered.at("gameDirectory"), (data / "instance").string());
  EXPECT_TRUE(answered.at("javaPath").is_null());
  EXPECT_TRUE(answered.at("voiceInputDevice").is_null());
  EXPECT_EQ(json::parse(reply.payload).at("instancePath"), (data / "instance").string());
  EXPECT_EQ(memory(), defaults);
  EXPECT_EQ(file_settings(), defaults);

  EXPECT_EQ(read_file(data / "instance" / kLeavesFile), "{\n  \"enabled\": false\n}\n");
  EXPECT_EQ(read_file(data / "instance" / kVoiceFile), "[overlay]\nshow_activation_icon = true\n");
  // The folder left behind is neither moved nor cleaned.
  EXPECT_EQ(read_file(tmp / "elsewhere" / kVoiceFile), moved_voice);
}

// Each failing step leaves the preference files, "settings.json" and memory as the player can
// rely on: memory and file always agree, and only a failed snapshot comes after the store.
TEST_F(SettingsCommandsTest, AFailedStepLeavesFileAndMemoryAsItsPlaceInTheOrderSays) {
  const auto before = edited("games/before");
  ASSERT_EQ(save(before).kind, Kind::value);
  const std::string before_text = read_file(data / settings::kSettingsFileName);

  struct Case {
    const char* name;
    std::string command;
    UserSettings sent;  // for save_settings
    std::function<void(const UserSettings&)> break_it;
    std::string code;
    std::string message;
    bool preferences_written;
    bool stored;
  };
  auto too_much_memory = edited("games/refused");
  too_much_memory.max_memory_mb = 131073;
  auto relative = edited("games/relative");
  relative.game_directory = "relative/instance";
  auto home = edited("games/home");
  home.game_directory = (tmp / "home").string() + "/";
  const auto nothing = [](const UserSettings&) {};
  const Case cases[] = {
      {"validation", "save_settings", too_much_memory, nothing, "INVALID_MEMORY", "Некорректный объём памяти", false,
       false},
      {"relative folder", "save_settings", relative, nothing, "INVALID_INSTANCE_PATH",
       "Путь к игре должен быть абсолютным", false, false},
      {"home folder", "save_settings", home, nothing, "UNSAFE_INSTANCE_PATH",
       "Нельзя использовать корневую или домашнюю папку как экземпляр игры", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.break_it(c.sent);
    const auto reply = c.command == "save_settings" ? save(c.sent) : call(c.command);
    ASSERT_EQ(reply.kind, Kind::error) << reply.payload;
    const auto error = json::parse(reply.payload);
    EXPECT_EQ(error.at("code"), c.code);
    EXPECT_EQ(error.at("message"), c.message);

    const fs::path game = c.sent.game_directory;
    EXPECT_EQ(fs::exists(game / kVoiceFile), c.preferences_written);
    const auto expected = c.stored ? c.sent : before;
    EXPECT_EQ(memory(), expected);
    EXPECT_EQ(file_settings(), expected);
    if (!c.stored) {
      EXPECT_EQ(read_file(data / settings::kSettingsFileName), before_text);
    }
    // Put the last good settings back for the next case.
    ASSERT_EQ(save(before).kind, Kind::value);
  }
}

// What the game folder holds must not keep the player from saving settings: a preference file
// the launcher cannot read is left as the player wrote it, a damaged installed record or a mods
// folder that cannot be made counts in the answer, and each says so once in the log.
TEST_F(SettingsCommandsTest, GameFolderProblemsNeverStopASaveOrAReset) {
  const auto defaults = UserSettings::defaults(data / "instance");
  const std::string commented = "// leaves\n{\"enabled\": false}\n";
  struct Case {
    const char* name;
    std::string command;
    UserSettings sent;
    std::function<void(const fs::path&)> break_it;
    const char* warning;  // the WARN line's start
  } cases[] = {
      {"commented leaves file", "save_settings", edited("games/leaves"),
       [&](const fs::path& g) { write_file(g / kLeavesFile, commented); }, "Game preference file left as it was"},
      {"commented leaves file on reset", "reset_settings", defaults,
       [&](const fs::path& g) { write_file(g / kLeavesFile, commented); }, "Game preference file left as it was"},
      {"empty installed record", "save_settings", edited("games/record"),
       [](const fs::path& g) { write_file(g / ".launcher" / "installed-manifest.json", ""); },
       "Installed modpack record cannot be used"},
      {"a file where the mods folder belongs", "save_settings", edited("games/mods"),
       [](const fs::path& g) { write_file(g / "mods", "not a folder"); }, "Mod folders cannot be listed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path game = c.sent.game_directory;
    c.break_it(game);
    const std::string leaves_before = fs::is_regular_file(game / kLeavesFile) ? read_file(game / kLeavesFile) : "";
    const std::size_t logged = state->log->recent().size();
    const auto reply = c.command == "save_settings" ? save(c.sent) : call(c.command);
    ASSERT_EQ(reply.kind, Kind::value) << reply.payload;
    EXPECT_EQ(snapshot_settings(reply), as_json(c.sent));
    EXPECT_EQ(memory(), c.sent);
    EXPECT_EQ(file_settings(), c.sent);
    EXPECT_TRUE(fs::is_regular_file(game / kVoiceFile));
    if (!leaves_before.empty()) {
      EXPECT_EQ(read_file(game / kLeavesFile), leaves_before);
    }
    // One WARN line, and none more when the page looks again at the same damage.
    if (c.command == "save_settings") {
      ASSERT_EQ(call("refresh_snapshot").kind, Kind::value);
    }
    const auto lines = state->log->recent();
    const auto warned = std::count_if(
        lines.begin() + static_cast<std::ptrdiff_t>(logged), lines.end(),
        [&](const std::string& line) { return line.find(std::string("[WARN] ") + c.warning) != std::string::npos; });
    EXPECT_EQ(warned, 1) << json(lines).dump(1);
  }
}

// A save that cannot be stored changes nothing at all: not "settings.json", not memory, and not the
// game's preference files, which would otherwise stay out of step with the settings until the next
// launch. It says so in the log.
TEST_F(SettingsCommandsTest, ASaveThatCannotBeStoredLeavesTheGamesFilesAsTheyWere) {
  const auto before = edited("games/shared");
  ASSERT_EQ(save(before).kind, Kind::value);
  const fs::path game = before.game_directory;
  // The player's own content beside the launcher's options.
  write_file(game / kLeavesFile, "{\n  \"enabled\": false,\n  \"mode\": \"fast\"\n}\n");
  write_file(game / kVoiceFile, "[overlay]\nshow_activation_icon = true\n\n[voice]\ninput_device = \"USB Mic\"\n");
  const auto leaves = read_file(game / kLeavesFile);
  const auto voice = read_file(game / kVoiceFile);
  auto next = before;
  next.transparent_leaves = true;
  next.voice_chat_indicator = false;
  next.voice_input_device = "Another Mic";
  next.width = 1600;
  // A folder with content where "settings.json" belongs: the rename over it fails.
  fs::remove(data / settings::kSettingsFileName);
  write_file(data / settings::kSettingsFileName / "keep", "x");

  const std::size_t logged = state->log->recent().size();
  const auto reply = save(next);
  ASSERT_EQ(reply.kind, Kind::error) << reply.payload;
  const auto error = json::parse(reply.payload);
  EXPECT_EQ(error.at("code"), "IO_ERROR");
  EXPECT_EQ(error.at("message"), "Не удалось применить настройки");
  EXPECT_EQ(memory(), before);
  EXPECT_EQ(read_file(data / settings::kSettingsFileName / "keep"), "x");
  EXPECT_EQ(read_file(game / kLeavesFile), leaves);
  EXPECT_EQ(read_file(game / kVoiceFile), voice);
  const auto lines = state->log->recent();
  const auto warned =
      std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(logged), lines.end(), [](const std::string& line) {
        return line.find("[WARN] Settings not saved, nothing changed: Не удалось применить настройки") !=
               std::string::npos;
      });
  EXPECT_EQ(warned, 1) << json(lines).dump(1);
  // No temporary file is left in the data folder.
  for (const auto& e : fs::directory_iterator(data)) {
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
  }
}

// The data folder on a drive of its own that is read-only or full, as it happens for real: in a
// launcher process of its own, which makes the drive before any thread of its starts.
TEST(RefusedSettingsSave, OnAReadOnlyOrFullDriveLeavesTheGamesFilesAsTheyWere) {
  for (const std::string drive : {"read-only", "full"}) {
    SCOPED_TRACE(drive);
    test::TempDir home;
    auto child = processes::ChildProcess::spawn(test::settings_driver({home.path().string(), "refuse", drive}));
    ASSERT_TRUE(child.has_value()) << child.error().message;
    const auto stdout_fd = child->take_stdout();
    (void)child->take_stderr();
    std::string text;
    char buffer[4096];
    for (ssize_t n = 0; (n = ::read(stdout_fd.get(), buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GT(n, 0);
      text.append(buffer, static_cast<std::size_t>(n));
    }
    const auto status = child->wait();
    ASSERT_TRUE(status.has_value() && status->success()) << text;
    const auto out = json::parse(text, nullptr, false);
    ASSERT_TRUE(out.is_object()) << text;
    if (out.contains("skipped")) GTEST_SKIP() << "no mount namespace here: " << out["skipped"];
    EXPECT_EQ(out["code"], "IO_ERROR");
    EXPECT_EQ(out["message"], "Не удалось сохранить настройки");
    EXPECT_EQ(out["settings"], out["settingsBefore"]);
    EXPECT_EQ(out["memoryIsBefore"], true);
    EXPECT_EQ(out["leaves"], out["leavesBefore"]);
    EXPECT_EQ(out["voice"], out["voiceBefore"]);
    ASSERT_EQ(out["log"].size(), 1u) << out["log"].dump();
    EXPECT_NE(out["log"][0].get<std::string>().find(
                  "[WARN] Settings not saved, nothing changed: Не удалось сохранить настройки"),
              std::string::npos)
        << out["log"][0];
    for (const auto& name : out["files"]) {
      EXPECT_EQ(name.get<std::string>().find(".part"), std::string::npos) << name;
    }
  }
}

// The voice-chat file as a player may have written it: a save sets the icon in the document as it
// is, and the file stays valid TOML with everything else as it was.
TEST_F(SettingsCommandsTest, AVoiceFileInAnyTomlFormStaysValidAfterASave) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"a header with a comment", "[overlay] # icon\nscale = 2\n",
       "[overlay] # icon\nshow_activation_icon = false\nscale = 2\n"},
      {"a header with blanks", "[ overlay ]\nshow_activation_icon = true\n",
       "[ overlay ]\nshow_activation_icon = false\n"},
      {"a dotted key", "overlay.show_activation_icon = true\n", "overlay.show_activation_icon = false\n"},
      {"a quoted key", "[overlay]\n\"show_activation_icon\" = true\n", "[overlay]\n\"show_activation_icon\" = false\n"},
  };
  auto next = edited("games/forms");
  next.voice_input_device.reset();
  const fs::path game = next.game_directory;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(game / kVoiceFile, c.before);
    const std::size_t logged = state->log->recent().size();
    const auto reply = save(next);
    ASSERT_EQ(reply.kind, Kind::value) << reply.payload;
    EXPECT_EQ(read_file(game / kVoiceFile), c.after);
    EXPECT_EQ(state->log->recent().size(), logged) << "a WARN line for a file that was written";
  }
}

// A "settings.json" start-up could not use as it was is said on the page until the player saves or
// resets the settings.
TEST_F(SettingsCommandsTest, AStartUpNoticeOfDamagedSettingsStaysUntilASaveOrAReset) {
  auto kept = edited("games/mine");
  const auto text = settings::settings_file_text(kept).value();
  for (const std::string command : {"save_settings", "reset_settings"}) {
    SCOPED_TRACE(command);
    // A trailing comma, as a hand edit leaves it.
    write_file(data / settings::kSettingsFileName, text.substr(0, text.size() - 2) + ",\n}");
    auto started = start_launcher();
    ASSERT_TRUE(started.has_value());
    state = std::move(*started);
    EXPECT_EQ(memory(), kept);

    const auto shown = json::parse(call("refresh_snapshot").payload);
    EXPECT_EQ(shown.at("settingsReset").at("code"), "SETTINGS_RESET");
    EXPECT_EQ(shown.at("settingsReset").at("detail"), (data / "settings.json.bad").string());
    EXPECT_EQ(shown.at("instancePath"), kept.game_directory);

    const auto reply = command == "save_settings" ? save(kept) : call("reset_settings");
    ASSERT_EQ(reply.kind, Kind::value) << reply.payload;
    EXPECT_TRUE(json::parse(reply.payload).at("settingsReset").is_null());
  }
}

// Two launchers on one data folder, as the pages drive them: each save keeps the other's change.
TEST_F(SettingsCommandsTest, TwoLaunchersOnOneDataFolderKeepEachOthersSave) {
  ASSERT_EQ(save(edited("games/shared")).kind, Kind::value);
  auto other = start_launcher();
  ASSERT_TRUE(other.has_value());

  const auto page_settings = [](const CommandReply& snapshot) {
    return settings::parse_user_settings(json::parse(snapshot.payload).at("settings").dump()).value();
  };
  auto more_memory = page_settings(call("refresh_snapshot"));
  more_memory.max_memory_mb = 6144;
  ASSERT_EQ(save(more_memory).kind, Kind::value);
  auto fullscreen = page_settings(test::start_command(*other, "refresh_snapshot", "{}").get());
  fullscreen.fullscreen = true;
  const auto reply = test::start_command(*other, "save_settings", json{{"settings", as_json(fullscreen)}}.dump()).get();
  ASSERT_EQ(reply.kind, Kind::value) << reply.payload;

  const auto stored = file_settings().value();
  EXPECT_EQ(stored.max_memory_mb, 6144u);
  EXPECT_TRUE(stored.fullscreen);
  EXPECT_EQ(page_settings(reply), stored);
}

TEST_F(SettingsCommandsTest, OverlappingSavesAndResetsEndWithFileMemoryAndGameFilesAgreeing) {
  std::vector<std::future<CommandReply>> replies;
  for (int i = 0; i < 24; ++i) {
    if (i % 8 == 7) {
      replies.push_back(start("reset_settings", "{}"));
      continue;
    }
    // All in one game folder, so the last writer of its preference files is visible.
    auto s = edited("games/shared");
    s.width = 800 + i;
    s.transparent_leaves = i % 2 == 0;
    s.voice_chat_indicator = i % 3 == 0;
    s.voice_input_device = "mic " + std::to_string(i);
    replies.push_back(start("save_settings", json{{"settings", as_json(s)}}.dump()));
  }
  for (auto& r : replies) EXPECT_EQ(r.get().kind, Kind::value);

  const auto now = memory();
  EXPECT_EQ(file_settings(), now);
  const fs::path game = now.game_directory;
  EXPECT_EQ(read_file(game / kLeavesFile),
            now.transparent_leaves ? "{\n  \"enabled\": true\n}\n" : "{\n  \"enabled\": false\n}\n");
  const auto voice = read_file(game / kVoiceFile);
  EXPECT_NE(voice.find(std::string("show_activation_icon = ") + (now.voice_chat_indicator ? "true" : "false")),
            std::string::npos)
      << voice;
  if (now.voice_input_device) {
    EXPECT_NE(voice.find("input_device = \"" + *now.voice_input_device + "\""), std::string::npos) << voice;
  }
}

TEST_F(SettingsCommandsTest, ASaveDoesNotWaitForARunningLongOperation) {
  std::unique_lock operation(state->operation);  // an install holding the lock for its whole run
  auto reply = start("save_settings", json{{"settings", as_json(edited("games/during"))}}.dump());
  ASSERT_EQ(reply.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(reply.get().kind, Kind::value);
  EXPECT_EQ(memory(), edited("games/during"));
}

}  // namespace
}  // namespace kyv::lib
