/*
 * Tests the user settings module: the built-in defaults, the text they are written as, the strict
 * parser, the limits check with its error codes and texts, saving and loading through a data
 * folder, and the store that keeps settings in memory and on disk together. Most cases start from
 * `valid()` and change one value, either in the struct or in the JSON tree that
 * `settings_text_with` builds before dumping it. Loading is driven with absent, corrupt, cut,
 * refused and unreadable files, and each case checks the settings taken, the warning and notice
 * returned, and what is left at "settings.json" and "settings.json.bad". Store tests run writers
 * on several threads, or two stores on one folder, and check that memory follows the file and that
 * no change is lost.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "in_child.hpp"
#include "settings/settings_store.hpp"
#include "settings/user_settings.hpp"
#include "temp_dir.hpp"

namespace kyv::settings {
namespace {

namespace fs = std::filesystem;

// Passed to the check, the save and the load as the player's home folder; the check refuses this
// folder and the root as the game folder.
const std::optional<fs::path> kHome = fs::path("/home/player");

// A baseline that passes the check, because its game folder lies inside kHome; most cases change
// one value of it.
UserSettings valid() { return UserSettings::defaults("/home/player/games/kyv"); }

// The defaults written as a file and changed by `edit`, as a settings file would hold them.
std::string settings_text_with(const std::function<void(nlohmann::ordered_json&)>& edit) {
  // The tree is an ordered_json, so keys keep the struct's order, and dump(2) gives the same
  // two-space layout the file writer uses.
  auto tree = json::to_json(valid()).value();
  edit(tree);
  return tree.dump(2);
}

std::vector<fs::path> folder_entries(const fs::path& folder) {
  std::vector<fs::path> out;
  // Only the file names are kept, so the result can be compared with plain lists without the
  // temporary folder's path.
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
  return out;
}

TEST(UserSettingsDefaults, HoldTheBuiltInChoicesForTheGivenGameFolder) {
  const auto s = UserSettings::defaults("/data/KYV TALMA Launcher/instance");
  EXPECT_EQ(s.game_directory, "/data/KYV TALMA Launcher/instance");
  EXPECT_EQ(s.java_path, std::nullopt);
  EXPECT_EQ(s.min_memory_mb, 2048u);
  EXPECT_EQ(s.max_memory_mb, 8192u);
  EXPECT_EQ(s.jvm_arguments, (std::vector<std::string>{"-XX:+UseG1GC", "-XX:+ParallelRefProcEnabled"}));
  EXPECT_EQ(s.width, 1280u);
  EXPECT_EQ(s.height, 720u);
  EXPECT_EQ(s.sound_volume, 0.35F);
  EXPECT_EQ(s.parallel_downloads, 4u);
  EXPECT_TRUE(validate_user_settings(s, kHome));
  // A path byte that is not valid UTF-8 becomes U+FFFD in the stored folder string: the defaults
  // convert the path lossily instead of failing.
  EXPECT_EQ(UserSettings::defaults(fs::path("/data/\xff/instance")).game_directory, "/data/\uFFFD/instance");
}

TEST(UserSettingsFile, DefaultsAreWrittenTwoSpaceIndentedInDeclarationOrder) {
  // The exact text: two-space indentation, keys in declaration order, null for each absent
  // optional, and no trailing newline.
  EXPECT_EQ(settings_file_text(UserSettings::defaults("/data/instance")).value(),
            R"({
  "gameDirectory": "/data/instance",
  "javaPath": null,
  "minMemoryMb": 2048,
  "maxMemoryMb": 8192,
  "jvmArguments": [
    "-XX:+UseG1GC",
    "-XX:+ParallelRefProcEnabled"
  ],
  "fullscreen": false,
  "width": 1280,
  "height": 720,
  "autoConnect": true,
  "soundEnabled": true,
  "soundVolume": 0.35,
  "ambienceEnabled": false,
  "motion": "system",
  "sceneQuality": "high",
  "parallelDownloads": 4,
  "autoUpdate": true,
  "transparentLeaves": false,
  "voiceChatIndicator": true,
  "voiceInputDevice": null
})");
  UserSettings s = valid();
  s.jvm_arguments.clear();
  // An empty list is written as "[]" on the key's own line rather than opened across several
  // lines.
  EXPECT_NE(settings_file_text(s)->find("  \"jvmArguments\": [],\n"), std::string::npos);
  // The compact form holds neither spaces nor newlines; none of the default values contains a
  // space, so any space found would come from the layout.
  EXPECT_EQ(json::write_compact(s)->find_first_of(" \n"), std::string::npos);
}

TEST(UserSettingsRead, MissingOptionalKeysTakeTheirDefaults) {
  // Each key is set to a non-default value and then erased, so the defaults read back can only
  // come from the key being absent.
  auto s = parse_user_settings(settings_text_with([](auto& t) {
    t["javaPath"] = "/usr/bin/java";
    t["transparentLeaves"] = true;
    t["voiceChatIndicator"] = false;
    t["voiceInputDevice"] = "Mic";
    for (auto key : {"transparentLeaves", "voiceChatIndicator", "javaPath", "voiceInputDevice"}) t.erase(key);
  }));
  // gtest builds the streamed message only on failure, so s.error() is read only when s holds an
  // error.
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_FALSE(s->transparent_leaves);
  EXPECT_TRUE(s->voice_chat_indicator);
  EXPECT_EQ(s->java_path, std::nullopt);
  EXPECT_EQ(s->voice_input_device, std::nullopt);
}

// A null error means the edit must still parse. autoUpdate is required although the four keys of
// the previous test may be left out; null is taken for the two optional strings but refused for
// motion and for booleans; unknown keys are ignored; types and integer ranges are strict, so a
// quoted number, -1 for an unsigned field and 2^32 for a 32-bit field all fail.
TEST(UserSettingsRead, FollowsTheStrictRules) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::ordered_json&)> edit;
    const char* error;
  } cases[] = {
      {"auto_update_missing", [](auto& t) { t.erase("autoUpdate"); }, "missing field `autoUpdate`"},
      {"java_path_null", [](auto& t) { t["javaPath"] = nullptr; }, nullptr},
      {"device_null", [](auto& t) { t["voiceInputDevice"] = nullptr; }, nullptr},
      {"motion_null", [](auto& t) { t["motion"] = nullptr; }, "invalid type: null, expected a string"},
      {"leaves_null", [](auto& t) { t["transparentLeaves"] = nullptr; }, "invalid type: null, expected a boolean"},
      {"extra_keys",
       [](auto& t) {
         t["legacyTheme"] = {{"dark", true}};
       },
       nullptr},
      {"volume_text", [](auto& t) { t["soundVolume"] = "0.5"; }, "invalid type: string \"0.5\", expected f32"},
      {"parallel_negative", [](auto& t) { t["parallelDownloads"] = -1; }, "invalid value: integer `-1`, expected u64"},
      {"memory_too_large", [](auto& t) { t["maxMemoryMb"] = 4294967296ULL; },
       "invalid value: integer `4294967296`, expected u32"},
      {"arguments_not_a_list", [](auto& t) { t["jvmArguments"] = "-Xss4m"; },
       "invalid type: string \"-Xss4m\", expected a sequence"},
  };
  // SCOPED_TRACE adds the case name to any failure reported inside this iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = parse_user_settings(settings_text_with(c.edit));
    if (c.error == nullptr) {
      EXPECT_TRUE(s) << s.error().text();
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().description, c.error);
      // dump(2) puts each key on its own line after the opening brace, so an error tied to a key
      // lies past the first line.
      EXPECT_GT(s.error().line, 1u);
    }
  }
  // A JSON array is read as the struct's fields by position; one element where all 19 fields are
  // needed gives a length error.
  EXPECT_EQ(parse_user_settings(R"(["/g"])").error().description,
            "invalid length 1, expected struct UserSettings with 19 elements");
}

TEST(UserSettingsRead, GivenListReplacesTheDefaultArguments) {
  // The file's list replaces the two default arguments outright, with nothing merged in.
  auto s = parse_user_settings(settings_text_with([](auto& t) { t["jvmArguments"] = {"-Xss4m"}; }));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->jvm_arguments, std::vector<std::string>{"-Xss4m"});
}

TEST(UserSettingsRead, VolumeTakesAnyNumberAndIsWrittenByItsShortestText) {
  // The integer 1 reads as the float 1.0 and is written back as "1.0"; the float nearest 0.35 is
  // 0.3499999940395355…, yet it is written as "0.35", the shortest text that reads back to the
  // same float.
  auto from_int = parse_user_settings(settings_text_with([](auto& t) { t["soundVolume"] = 1; }));
  EXPECT_EQ(from_int->sound_volume, 1.0F);
  EXPECT_NE(settings_file_text(*from_int)->find("\"soundVolume\": 1.0,"), std::string::npos);
  auto s = parse_user_settings(settings_text_with([](auto& t) { t["soundVolume"] = 0.35; }));
  EXPECT_NE(settings_file_text(*s)->find("\"soundVolume\": 0.35,"), std::string::npos);
}

// One limits case; `name` becomes the test's name through the lambda given to
// INSTANTIATE_TEST_SUITE_P.
struct CheckCase {
  const char* name;
  std::function<void(UserSettings&)> edit;
  const char* code;  // nullptr: valid
};

class UserSettingsCheck : public testing::TestWithParam<CheckCase> {};

// Each case edits its own copy of valid() and compares only the code of the error that is
// reported.
TEST_P(UserSettingsCheck, RefusesValuesOutsideTheLimits) {
  UserSettings s = valid();
  GetParam().edit(s);
  auto checked = validate_user_settings(s, kHome);
  if (GetParam().code == nullptr) {
    EXPECT_TRUE(checked) << checked.error().code;
  } else {
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, GetParam().code);
  }
}

// Limits under test: memory from 1024 to 131072 MB with the maximum not below the minimum, 1 to 8
// parallel downloads, a window of at least 800×600, a finite volume from 0 to 1, and a motion
// value of exact lowercase spelling. The game folder is normalised lexically ("." and empty steps
// dropped, ".." resolved, "/../.." staying at the root, a trailing slash ignored) and is refused
// when it comes out as the root or as the home folder, compared with case kept. Relative, empty,
// blank, blank-led, NUL-holding and ASCII-colon paths are invalid, while a full-width colon
// passes.
INSTANTIATE_TEST_SUITE_P(
    Limits, UserSettingsCheck,
    testing::Values(
        CheckCase{"memory_lowest", [](auto& s) { s.min_memory_mb = s.max_memory_mb = 1024; }, nullptr},
        CheckCase{"memory_min_too_low", [](auto& s) { s.min_memory_mb = 1023; }, "INVALID_MEMORY"},
        CheckCase{"memory_highest", [](auto& s) { s.max_memory_mb = 131072; }, nullptr},
        CheckCase{"memory_max_too_high", [](auto& s) { s.max_memory_mb = 131073; }, "INVALID_MEMORY"},
        CheckCase{"memory_max_below_min",
                  [](auto& s) {
                    // Both values lie within bounds, but a maximum one below the minimum is
                    // refused anyway.
                    s.min_memory_mb = 4096;
                    s.max_memory_mb = 4095;
                  },
                  "INVALID_MEMORY"},
        CheckCase{"parallel_zero", [](auto& s) { s.parallel_downloads = 0; }, "INVALID_PARALLELISM"},
        CheckCase{"parallel_one", [](auto& s) { s.parallel_downloads = 1; }, nullptr},
        CheckCase{"parallel_eight", [](auto& s) { s.parallel_downloads = 8; }, nullptr},
        CheckCase{"parallel_nine", [](auto& s) { s.parallel_downloads = 9; }, "INVALID_PARALLELISM"},
        CheckCase{"window_smallest",
                  [](auto& s) {
                    // Exactly 800×600 passes, so the lower bounds are inclusive.
                    s.width = 800;
                    s.height = 600;
                  },
                  nullptr},
        CheckCase{"window_narrow", [](auto& s) { s.width = 799; }, "INVALID_RESOLUTION"},
        CheckCase{"window_low", [](auto& s) { s.height = 599; }, "INVALID_RESOLUTION"},
        CheckCase{"folder_root", [](auto& s) { s.game_directory = "/"; }, "UNSAFE_INSTANCE_PATH"},
        CheckCase{"folder_root_twice", [](auto& s) { s.game_directory = "//"; }, "UNSAFE_INSTANCE_PATH"},
        CheckCase{"folder_root_dot", [](auto& s) { s.game_directory = "/./"; }, "UNSAFE_INSTANCE_PATH"},
        CheckCase{"folder_home", [](auto& s) { s.game_directory = "/home/player"; }, "UNSAFE_INSTANCE_PATH"},
        CheckCase{"folder_home_slash", [](auto& s) { s.game_directory = "/home/player/"; }, "UNSAFE_INSTANCE_PATH"},
        CheckCase{"folder_home_spelled_out", [](auto& s) { s.game_directory = "/home//./player/."; },
                  "UNSAFE_INSTANCE_PATH"},
        CheckCase{"folder_inside_home", [](auto& s) { s.game_directory = "/home/player/kyv"; }, nullptr},
        // ".." is resolved lexically before the folder is judged; NUL would cut the path short.
        CheckCase{"folder_home_parent_step", [](auto& s) { s.game_directory = "/home/player/x/.."; },
                  "UNSAFE_INSTANCE_PATH"},
        CheckCase{"folder_root_via_parent", [](auto& s) { s.game_directory = "/tmp/.."; }, "UNSAFE_INSTANCE_PATH"},
        CheckCase{"folder_above_root", [](auto& s) { s.game_directory = "/../.."; }, "UNSAFE_INSTANCE_PATH"},
        CheckCase{"folder_home_via_parent", [](auto& s) { s.game_directory = "/home/player/games/.."; },
                  "UNSAFE_INSTANCE_PATH"},
        CheckCase{"folder_home_roundabout", [](auto& s) { s.game_directory = "/home/../home/./player//"; },
                  "UNSAFE_INSTANCE_PATH"},
        CheckCase{"folder_parent_into_other", [](auto& s) { s.game_directory = "/home/player/../kyv"; }, nullptr},
        CheckCase{"folder_nul_root", [](auto& s) { s.game_directory = std::string("/\0x", 3); },
                  "INVALID_INSTANCE_PATH"},
        CheckCase{"folder_nul_home", [](auto& s) { s.game_directory = std::string("/home/player\0/kyv", 17); },
                  "INVALID_INSTANCE_PATH"},
        CheckCase{"folder_home_other_case", [](auto& s) { s.game_directory = "/home/Player"; }, nullptr},
        CheckCase{"folder_system", [](auto& s) { s.game_directory = "/System"; }, nullptr},
        CheckCase{"folder_relative", [](auto& s) { s.game_directory = "games/kyv"; }, "INVALID_INSTANCE_PATH"},
        CheckCase{"folder_empty", [](auto& s) { s.game_directory = ""; }, "INVALID_INSTANCE_PATH"},
        CheckCase{"folder_blanks", [](auto& s) { s.game_directory = " \t\u3000"; }, "INVALID_INSTANCE_PATH"},
        CheckCase{"folder_leading_blank", [](auto& s) { s.game_directory = " /games"; }, "INVALID_INSTANCE_PATH"},
        // The class path is joined with ":".
        CheckCase{"folder_colon", [](auto& s) { s.game_directory = "/games/kyv:1/instance"; }, "INVALID_INSTANCE_PATH"},
        CheckCase{"folder_colon_last", [](auto& s) { s.game_directory = "/games/kyv:"; }, "INVALID_INSTANCE_PATH"},
        CheckCase{"folder_full_width_colon", [](auto& s) { s.game_directory = "/games/kyv\uFF1A1"; }, nullptr},
        CheckCase{"volume_infinite", [](auto& s) { s.sound_volume = std::numeric_limits<float>::infinity(); },
                  "INVALID_SOUND_VOLUME"},
        CheckCase{"volume_nan", [](auto& s) { s.sound_volume = std::nanf(""); }, "INVALID_SOUND_VOLUME"},
        CheckCase{"volume_above_full", [](auto& s) { s.sound_volume = 1.01F; }, "INVALID_SOUND_VOLUME"},
        CheckCase{"volume_below_silence", [](auto& s) { s.sound_volume = -0.01F; }, "INVALID_SOUND_VOLUME"},
        CheckCase{"volume_full", [](auto& s) { s.sound_volume = 1.0F; }, nullptr},
        CheckCase{"volume_silent", [](auto& s) { s.sound_volume = 0.0F; }, nullptr},
        CheckCase{"motion_unknown", [](auto& s) { s.motion = "fast"; }, "INVALID_MOTION"},
        CheckCase{"motion_in_other_case", [](auto& s) { s.motion = "Off"; }, "INVALID_MOTION"},
        CheckCase{"motion_reduced", [](auto& s) { s.motion = "reduced"; }, nullptr},
        CheckCase{"memory_before_window",
                  [](auto& s) {
                    // Both the memory and the window are bad, and the memory error is the one
                    // reported: the first check that fails decides the result.
                    s.width = 1;
                    s.min_memory_mb = 1;
                  },
                  "INVALID_MEMORY"}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// The root and colon cases and the memory case carry a recommendation; the others have none. No
// case carries a detail, and every validation failure comes back marked not retryable.
TEST(UserSettingsCheck, ErrorsCarryTheirTextsAndAreNotRetryable) {
  struct Case {
    std::function<void(UserSettings&)> edit;
    const char* message;
    std::optional<std::string> recommendation;
  } cases[] = {
      {[](auto& s) { s.min_memory_mb = 1; }, "Некорректный объём памяти",
       "Укажите минимум от 1024 МБ и максимум не меньше минимума."},
      {[](auto& s) { s.parallel_downloads = 0; }, "Допустимо от 1 до 8 параллельных загрузок", std::nullopt},
      {[](auto& s) { s.width = 1; }, "Минимальное разрешение окна — 800×600", std::nullopt},
      {[](auto& s) { s.game_directory = "x"; }, "Путь к игре должен быть абсолютным", std::nullopt},
      {[](auto& s) { s.game_directory = "/games/a:b"; }, "Путь к игре не должен содержать символ «:»",
       "Выберите папку, в пути к которой нет двоеточия."},
      {[](auto& s) { s.game_directory = "/"; }, "Нельзя использовать корневую или домашнюю папку как экземпляр игры",
       "Выберите отдельную папку KYV TALMA."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    UserSettings s = valid();
    c.edit(s);
    auto checked = validate_user_settings(s, kHome);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, c.message);
    EXPECT_EQ(checked.error().recommendation, c.recommendation);
    EXPECT_EQ(checked.error().detail, std::nullopt);
    EXPECT_FALSE(checked.error().retryable);
  }
}

// Without a known home only the root is refused, so the home folder passes as any other absolute
// folder.
TEST(UserSettingsCheck, WithoutAKnownHomeOnlyTheRootIsRefused) {
  UserSettings s = valid();
  s.game_directory = "/home/player";
  EXPECT_TRUE(validate_user_settings(s, std::nullopt));
  s.game_directory = "/";
  EXPECT_FALSE(validate_user_settings(s, std::nullopt));
}

TEST(UserSettingsSave, WrittenFileReadsBackEqualAndDropsForeignKeys) {
  test::TempDir dir;
  // Two levels of folder that do not exist yet: the save has to create the missing parents.
  const auto data = dir / "a" / "b";
  auto read = parse_user_settings(settings_text_with([](auto& t) {
    t["legacyTheme"] = "dark";
    t["javaPath"] = "/opt/java/bin/java";
    t["soundVolume"] = 0.7;
    t["voiceInputDevice"] = "USB \"Mic\"";
  }));
  ASSERT_TRUE(read);
  // The parsed settings have no field for legacyTheme, so the key is gone once they are written
  // back.
  ASSERT_TRUE(save_user_settings(data, *read, kHome));
  const std::string text = test::read_file(data / "settings.json");
  EXPECT_EQ(text.find("legacyTheme"), std::string::npos);
  EXPECT_NE(text.find("\"soundVolume\": 0.7,"), std::string::npos);
  // The file holds the JSON object alone: nothing before the opening brace, no newline after the
  // closing one.
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(load_user_settings(data, kHome).settings, *read);
  // After a good save the folder holds only the file and settings.lock, with no temporary file
  // left behind.
  EXPECT_EQ(folder_entries(data), (std::vector<fs::path>{"settings.json", "settings.lock"}));
}

TEST(UserSettingsSave, InvalidSettingsWriteNothing) {
  test::TempDir dir;
  UserSettings s = valid();
  s.max_memory_mb = 131073;
  // The check fails before anything is created, so the empty folder stays empty, with no lock file
  // either.
  auto saved = save_user_settings(dir.path(), s, kHome);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "INVALID_MEMORY");
  EXPECT_TRUE(folder_entries(dir.path()).empty());
}

TEST(UserSettingsSave, InfiniteVolumeIsRefusedAndNeverReachesTheFile) {
  test::TempDir dir;
  // A first good save, so there is a file to compare against after the refused one.
  ASSERT_TRUE(save_user_settings(dir.path(), valid(), kHome));
  const std::string before = test::read_file(dir / "settings.json");
  UserSettings infinite = valid();
  infinite.sound_volume = std::numeric_limits<float>::infinity();
  auto saved = save_user_settings(dir.path(), infinite, kHome);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "INVALID_SOUND_VOLUME");
  // The refused save leaves the earlier file unchanged byte for byte.
  EXPECT_EQ(test::read_file(dir / "settings.json"), before);
  // A volume beyond the 32-bit range, as the page could send it or a file hold it, is refused
  // by the reader before any conversion.
  auto sent = parse_user_settings(settings_text_with([](auto& t) { t["soundVolume"] = 1e39; }));
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().description.find("invalid value: floating point `1e+39`, expected f32"), std::string::npos);
  // The same out-of-range value read from a file counts as bad JSON, not as a value to reset.
  test::write_file(dir / "settings.json", settings_text_with([](auto& t) { t["soundVolume"] = -1e39; }));
  EXPECT_EQ(read_user_settings(dir.path(), kHome).error().code, "INVALID_JSON");
}

TEST(UserSettingsSave, FailedStepsKeepThePreviousFile) {
  {
    test::TempDir dir;
    // A regular file where the data folder should be makes folder creation fail, and that failure
    // is marked retryable.
    test::write_file(dir / "data", "a file where the data folder should be");
    auto saved = save_user_settings(dir / "data", valid(), kHome);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "Не удалось создать папку настроек");
    EXPECT_TRUE(saved.error().retryable);
  }
  {
    test::TempDir dir;
    // A non-empty folder at "settings.json" blocks only the final write; the listing afterwards
    // shows that no temporary file or lock file is left.
    fs::create_directories(dir / "settings.json" / "occupied");
    auto saved = save_user_settings(dir.path(), valid(), kHome);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, "IO_ERROR");
    EXPECT_EQ(saved.error().message, "Не удалось применить настройки");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<fs::path>{"settings.json"});
  }
}

TEST(SettingsStore, MemoryChangesOnlyWithASuccessfulSave) {
  test::TempDir dir;
  // Constructing the store writes nothing: the failed update below leaves no file at all.
  SettingsStore store(dir.path(), kHome, valid());
  // The edit runs on a copy, and a copy that fails the check changes neither memory nor disk.
  auto bad = store.update([](UserSettings& s) { s.width = 1; });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "INVALID_RESOLUTION");
  EXPECT_EQ(store.current(), valid());
  EXPECT_FALSE(fs::exists(dir / "settings.json"));

  // On success the returned settings are the ones now held in memory and in the file.
  auto good = store.update([](UserSettings& s) { s.fullscreen = true; });
  ASSERT_TRUE(good);
  EXPECT_TRUE(good->fullscreen);
  EXPECT_EQ(store.current(), *good);
  EXPECT_EQ(load_user_settings(dir.path(), kHome).settings, *good);

  // A file that cannot be replaced keeps memory as it was, too.
  fs::remove(dir / "settings.json");
  // A non-empty folder at the file's place makes the write fail, and memory keeps the last stored
  // settings.
  fs::create_directories(dir / "settings.json" / "occupied");
  auto blocked = store.replace(valid());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "Не удалось применить настройки");
  EXPECT_EQ(store.current(), *good);
}

TEST(SettingsStore, RecordsAJavaPathOnlyWhenItDiffers) {
  test::TempDir dir;
  SettingsStore store(dir.path(), kHome, valid());
  // The path differs from the current one (none), so it is stored in memory and in the file.
  ASSERT_TRUE(store.record_java_path("/usr/lib/jvm/java-21/bin/java"));
  EXPECT_EQ(store.current().java_path, "/usr/lib/jvm/java-21/bin/java");
  EXPECT_EQ(load_user_settings(dir.path(), kHome).settings.java_path, "/usr/lib/jvm/java-21/bin/java");
  // The same path again writes nothing: a file that could not be written is no failure then.
  fs::remove(dir / "settings.json");
  fs::create_directories(dir / "settings.json" / "occupied");
  // The same path again returns true although the file could not be written, which shows that no
  // write was tried.
  EXPECT_TRUE(store.record_java_path("/usr/lib/jvm/java-21/bin/java"));
}

TEST(SettingsStore, ConcurrentWritersNeverMixTheirFilesAndMemoryFollowsTheFile) {
  test::TempDir dir;
  SettingsStore store(dir.path(), kHome, valid());
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  // Eight writers, 25 replaces each. Writer w uses folder-name lengths from 1 + 40·w to 25 + 40·w,
  // so no two writers share a length, and w copies of its own argument.
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) {
        UserSettings s = valid();
        // Different lengths, so a file mixed from two writers would not parse.
        s.game_directory = "/games/" + std::string(static_cast<std::size_t>(1 + w * 40 + i), 'x');
        s.jvm_arguments.assign(static_cast<std::size_t>(w), "-Dwriter=" + std::to_string(w));
        if (!store.replace(s)) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Once every writer has joined, memory matches the file, so the last settings to reach memory
  // were also the last written.
  EXPECT_EQ(load_user_settings(dir.path(), kHome).settings, store.current());
  // Two hundred concurrent saves leave no temporary files beside the file and its lock.
  EXPECT_EQ(folder_entries(dir.path()), (std::vector<fs::path>{"settings.json", "settings.lock"}));
}

TEST(SettingsStore, ReadModifyWriteSeesTheLatestSavedSettings) {
  test::TempDir dir;
  SettingsStore store(dir.path(), kHome, valid());
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    // Four threads append "-X" 25 times each; if an update started from stale settings, appends
    // would be lost, and the count of 2 default arguments + 100 would not be reached.
    writers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(store.update([](UserSettings& s) { s.jvm_arguments.push_back("-X"); }));
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(store.current().jvm_arguments.size(), 2u + 100u);
  EXPECT_EQ(load_user_settings(dir.path(), kHome).settings, store.current());
}

// The side effect (the game's preference files) follows the stored settings: it runs only once
// they are in "settings.json" and in memory, so settings that fail the check or cannot be stored
// reach none of the game's files.
TEST(SettingsStore, AnUpdatesSideEffectRunsOnlyOnceTheNewSettingsAreStored) {
  test::TempDir dir;
  SettingsStore store(dir.path(), kHome, valid());
  std::vector<UserSettings> effects;
  // The effect itself checks that memory and the file both hold `next` by the time it runs.
  const auto effect = [&](const UserSettings& next) {
    effects.push_back(next);
    EXPECT_EQ(store.current(), next);
    EXPECT_EQ(parse_user_settings(test::read_file(dir / "settings.json")), next);
  };

  // The effect goes as the second argument, and it is never run for settings that fail the check.
  auto bad = store.update([](UserSettings& s) { s.width = 1; }, effect);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "INVALID_RESOLUTION");
  EXPECT_TRUE(effects.empty());

  UserSettings wanted = valid();
  wanted.transparent_leaves = true;
  ASSERT_TRUE(store.replace(wanted, effect));
  EXPECT_EQ(effects, std::vector<UserSettings>{wanted});
  EXPECT_EQ(store.current(), wanted);

  // "settings.json" that cannot be written: no effect, memory stays as it was.
  fs::remove(dir / "settings.json");
  // The file's place is blocked, so the replace fails before the effect could run.
  fs::create_directories(dir / "settings.json" / "occupied");
  auto other = valid();
  other.width = 1024;
  ASSERT_FALSE(store.replace(other, effect));
  EXPECT_EQ(effects.size(), 1u);
  EXPECT_EQ(store.current(), wanted);
}

// An install writing the preference files waits for a save's side effect to end, so the files
// never hold a mix of two records, and it writes the settings the save has just stored.
TEST(SettingsStore, FilesWrittenFromTheSettingsNeverInterleaveWithAnUpdate) {
  test::TempDir dir;
  SettingsStore store(dir.path(), kHome, valid());
  std::mutex events_mutex;
  std::vector<std::string> events;
  const auto record = [&](std::string event) {
    const std::lock_guard lock(events_mutex);
    events.push_back(std::move(event));
  };
  // Set inside the save's effect, so the install thread starts only while that effect is running.
  std::promise<void> save_inside;
  // The gate: opened by the install's writer, which must not get in while the save's is held.
  std::promise<void> install_wrote;
  // Taken before either thread starts, so the save's effect can wait on it while the install holds
  // its promise.
  auto install_wrote_seen = install_wrote.get_future();
  UserSettings saved = valid();
  saved.fullscreen = true;

  std::thread save([&] {
    EXPECT_TRUE(store.replace(saved, [&](const UserSettings&) {
      record("save begins");
      save_inside.set_value();
      // The install should stay held until the effect ends, so this wait runs out after 500 ms;
      // had the install got in, its event would come before "save ends".
      install_wrote_seen.wait_for(std::chrono::milliseconds(500));
      // Readers are never held up by a writer; the settings are stored before their files.
      EXPECT_EQ(store.current(), saved);
      record("save ends");
    }));
  });
  save_inside.get_future().wait();
  std::thread install([&] {
    // with_current hands over the current settings but waits while a save's effect is running.
    store.with_current([&](const UserSettings& current) {
      record(current == saved ? "install writes the saved settings" : "install writes older settings");
      install_wrote.set_value();
    });
  });
  save.join();
  install.join();
  // The order shows that the install waited for the effect to end and then saw the settings the
  // save had stored.
  EXPECT_EQ(events, (std::vector<std::string>{"save begins", "save ends", "install writes the saved settings"}));
}

// Two launchers on one data folder (two desktop sessions, a start without a session bus): each
// store writes only what its own change sets over what the file holds, so neither undoes the
// other's change.
TEST(SettingsStore, TwoLaunchersOnOneDataFolderKeepBothChanges) {
  test::TempDir dir;
  // Both stores start from the same file contents, as two launchers reading one folder would.
  ASSERT_TRUE(save_user_settings(dir.path(), valid(), kHome));
  SettingsStore first(dir.path(), kHome, load_user_settings(dir.path(), kHome).settings);
  SettingsStore second(dir.path(), kHome, load_user_settings(dir.path(), kHome).settings);

  // As the pages send them: the whole form each showed, with one value changed.
  auto more_memory = first.current();
  more_memory.max_memory_mb = 6144;
  // The first stores max 6144; the second then sends its whole stale form with only fullscreen
  // changed, and the stored result keeps both changes.
  ASSERT_TRUE(first.replace(more_memory));
  auto fullscreen = second.current();
  fullscreen.fullscreen = true;
  const auto stored = second.replace(fullscreen);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->max_memory_mb, 6144u);
  EXPECT_TRUE(stored->fullscreen);
  EXPECT_EQ(load_user_settings(dir.path(), kHome).settings, *stored);
  EXPECT_EQ(second.current(), *stored);

  // What the first writes from now on starts from the file, and the game's files are made from it.
  std::optional<UserSettings> written;
  // The first store's own form had fullscreen off, yet with_current gives the file's merged
  // settings.
  first.with_current([&](const UserSettings& s) { written = s; });
  EXPECT_EQ(written, *stored);

  // Changes that together break a check: this launcher's own wins whole.
  auto high_minimum = first.current();
  // The first stores min 4096 and max 16384. The second, holding min 2048 and max 6144, sets max
  // 3072; merged with the file that would give min 4096 and max 3072, which fails the check, so
  // the second's whole form is stored instead.
  high_minimum.min_memory_mb = 4096;
  high_minimum.max_memory_mb = 16384;
  ASSERT_TRUE(first.replace(high_minimum));
  auto low_maximum = second.current();
  low_maximum.max_memory_mb = 3072;
  const auto after = second.replace(low_maximum);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, low_maximum);

  // A reset puts back every value, whatever the other stored.
  auto width = first.current();
  width.width = 1600;
  ASSERT_TRUE(first.replace(width));
  // overwrite writes every value rather than only changed ones, so the first store's width 1600 is
  // undone and the file equals valid().
  ASSERT_TRUE(second.overwrite(valid()));
  EXPECT_EQ(load_user_settings(dir.path(), kHome).settings, valid());

  // Many changes of two stores at once, each its own value: all of each store's last one stay.
  std::thread wide([&] {
    // Forty updates on each side: the last width is 800 + 39 = 839 and the last height 600 + 39 =
    // 639, and neither thread may undo the other's field.
    for (std::uint32_t i = 0; i < 40; ++i) ASSERT_TRUE(first.update([i](UserSettings& s) { s.width = 800 + i; }));
  });
  std::thread tall([&] {
    for (std::uint32_t i = 0; i < 40; ++i) ASSERT_TRUE(second.update([i](UserSettings& s) { s.height = 600 + i; }));
  });
  wide.join();
  tall.join();
  const auto both = load_user_settings(dir.path(), kHome).settings;
  EXPECT_EQ(both.width, 839u);
  EXPECT_EQ(both.height, 639u);
}

TEST(UserSettingsLoad, AbsentFileGivesTheDefaultsForTheInstanceFolder) {
  test::TempDir dir;
  // With no file, the defaults use "<data>/instance" as the game folder, no warning is given and
  // nothing is created.
  auto s = load_user_settings(dir.path(), kHome);
  EXPECT_EQ(s.settings, UserSettings::defaults(dir / "instance"));
  EXPECT_EQ(s.warning, std::nullopt);
  // Not checked either: defaults are taken as they are.
  EXPECT_EQ(load_user_settings(dir.path(), dir / "instance").warning, std::nullopt);
  EXPECT_TRUE(folder_entries(dir.path()).empty());
}

// A file that holds no settings at all never keeps the launcher from starting: it is kept aside
// for the player, and the defaults take its place.
TEST(UserSettingsLoad, ABadFileIsMovedAsideAndTheDefaultsTaken) {
  // `place` puts the bad entry at "settings.json"; code and message are what read_user_settings
  // must report for it.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> place;
    const char* code;
    const char* message;
  } cases[] = {
      {"empty", [](auto& p) { test::write_file(p, ""); }, "INVALID_JSON", "Получены некорректные данные"},
      // Cut before its first value was whole.
      {"not_json", [](auto& p) { test::write_file(p, "{\"gameDirectory\":"); }, "INVALID_JSON",
       "Получены некорректные данные"},
      {"a_list", [](auto& p) { test::write_file(p, "[]"); }, "INVALID_JSON", "Получены некорректные данные"},
      {"folder_in_its_place", [](auto& p) { fs::create_directories(p / "inside"); }, "IO_ERROR",
       "Не удалось прочитать настройки"},
      // What a crash leaves: a file of NULs. Bad JSON, not a bad disk.
      {"all_nul", [](auto& p) { test::write_file(p, std::string(4096, '\0')); }, "INVALID_JSON",
       "Получены некорректные данные"},
      // Never memory to fill: a sparse file of 3 GiB is read no further than the bound.
      {"three_gib",
       [](auto& p) {
         test::write_file(p, "{");
         // The file is grown to 3 GiB, well past kMaxSettingsFileBytes, so the read fails as
         // IO_ERROR instead of taking it all in.
         fs::resize_file(p, std::uintmax_t{3} << 30);
       },
       "IO_ERROR", "Не удалось прочитать настройки"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto file = dir / "settings.json";
    c.place(file);
    // read_user_settings only reports the problem: the bad entry is still in place afterwards and
    // is inspected below.
    auto read = read_user_settings(dir.path(), kHome);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, c.code);
    EXPECT_EQ(read.error().message, c.message);
    const bool was_folder = fs::is_directory(file);
    // The bytes are kept only for small regular files, to compare with the copy set aside; a
    // folder or a huge file is compared another way.
    const bool large = !was_folder && fs::file_size(file) > kMaxSettingsFileBytes;
    const std::string bytes = was_folder || large ? std::string() : test::read_file(file);
    // An older bad file gives way: one is kept, the latest.
    test::write_file(dir / "settings.json.bad", "older");

    // load sets the bad entry aside as "settings.json.bad", replacing the older copy, and returns
    // the defaults with a warning and a notice.
    auto s = load_user_settings(dir.path(), kHome);
    EXPECT_EQ(s.settings, UserSettings::defaults(dir / "instance"));
    ASSERT_TRUE(s.warning.has_value());
    EXPECT_NE(s.warning->find(c.message), std::string::npos) << *s.warning;
    EXPECT_NE(s.warning->find("moved to settings.json.bad"), std::string::npos) << *s.warning;
    EXPECT_FALSE(fs::exists(file));
    if (was_folder) {
      EXPECT_TRUE(fs::is_directory(dir / "settings.json.bad" / "inside"));
    } else if (large) {
      EXPECT_EQ(fs::file_size(dir / "settings.json.bad"), std::uintmax_t{3} << 30);
    } else {
      EXPECT_EQ(test::read_file(dir / "settings.json.bad"), bytes);
    }
    // The page says so, and where the old file lies.
    ASSERT_TRUE(s.notice.has_value());
    EXPECT_EQ(s.notice->code, "SETTINGS_RESET");
    EXPECT_EQ(s.notice->message, "Файл настроек повреждён");
    EXPECT_EQ(s.notice->detail, (dir / "settings.json.bad").string());
    EXPECT_EQ(s.notice->recommendation, "Настройки сброшены; прежний файл сохранён как «" +
                                            (dir / "settings.json.bad").string() +
                                            "». Проверьте настройки и сохраните их.");
    // The next start finds no file and takes the defaults quietly; a save writes a good one.
    EXPECT_EQ(load_user_settings(dir.path(), kHome).warning, std::nullopt);
    ASSERT_TRUE(save_user_settings(dir.path(), valid(), kHome));
    EXPECT_EQ(load_user_settings(dir.path(), kHome).settings, valid());
  }
}

// A file an editor or a crash left no JSON (a byte-order mark, a trailing comma, a cut, a Latin-1
// byte, zeros after its end) keeps the player's game folder and every value that can still be
// read; the page is told, with where the old file lies.
TEST(UserSettingsLoad, AHandEditedOrCutFileKeepsTheGameFolder) {
  // Differs from the defaults in many values, including a non-ASCII folder and a minimum of 10240,
  // so that a cut inside that number can be told apart.
  UserSettings chosen = valid();
  chosen.game_directory = "/home/player/Игры/KYV";
  chosen.java_path = "/opt/jdk-21/bin/java";
  chosen.min_memory_mb = 10240;
  chosen.max_memory_mb = 16384;
  chosen.width = 1920;
  chosen.voice_input_device = "Микрофон USB";
  const std::string text = json::write_pretty(chosen).value();
  // Keeps the text up to and including the first occurrence of `what`.
  const auto cut_after = [&](std::string_view what) { return text.substr(0, text.find(what) + what.size()); };
  auto in_latin1 = chosen;
  in_latin1.game_directory = "/home/jürgen/games";
  std::string latin1 = json::write_pretty(in_latin1).value();
  // The folder's non-ASCII letter, two bytes in UTF-8, is replaced by its single Latin-1 byte,
  // which is not valid UTF-8.
  latin1.replace(latin1.find("\xC3\xBC"), 2, "\xFC");

  const auto with = [&](const std::function<void(UserSettings&)>& edit) {
    auto s = chosen;
    edit(s);
    return s;
  };
  // The values expected after a cut: the folder and Java path written before the cut, with
  // everything else at the defaults.
  const auto defaults_after_java = [](UserSettings& s) {
    const auto kept = s;
    s = UserSettings::defaults("/");
    s.game_directory = kept.game_directory;
    s.java_path = kept.java_path;
  };
  struct Case {
    const char* name;
    std::string file;
    UserSettings expected;
    // A null `kept` marks a file read as it is: unchanged, with no copy set aside and no notice.
    const char* kept;  // the notice's recommendation begins so; none for a file read as it is
  };
  // A byte-order mark is taken silently. A trailing comma, a Latin-1 byte and trailing zeros keep
  // every value but set the file aside with a notice. A cut keeps only what lies before it, and a
  // number cut short is dropped too: "1024" may be the start of "10240".
  const Case cases[] = {
      {"a byte-order mark, as Windows editors write", "\xEF\xBB\xBF" + text, chosen, nullptr},
      {"a trailing comma", text.substr(0, text.size() - 2) + ",\n}", chosen, "Все значения удалось прочитать"},
      {"cut after the Java path", cut_after("bin/java\",\n"), with(defaults_after_java),
       "Значения, которые не удалось прочитать, сброшены, остальные сохранены"},
      // The digits after the cut may be what the number went on with: 1024 of 10240 is not taken.
      {"cut inside a number", cut_after("\"minMemoryMb\": 1024"), with(defaults_after_java),
       "Значения, которые не удалось прочитать, сброшены, остальные сохранены"},
      {"a Latin-1 byte", latin1, in_latin1, "Все значения удалось прочитать"},
      {"zeros after the text", text + std::string(64, '\0'), chosen, "Все значения удалось прочитать"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::write_file(dir / "settings.json", c.file);
    const auto s = load_user_settings(dir.path(), kHome);
    EXPECT_EQ(s.settings, c.expected);
    if (c.kept == nullptr) {
      EXPECT_EQ(s.warning, std::nullopt);
      EXPECT_EQ(s.notice, std::nullopt);
      // A file read as it is stays untouched and gets no copy.
      EXPECT_EQ(test::read_file(dir / "settings.json"), c.file);
      EXPECT_FALSE(fs::exists(dir / "settings.json.bad"));
      continue;
    }
    ASSERT_TRUE(s.notice.has_value());
    EXPECT_EQ(s.notice->code, "SETTINGS_RESET");
    EXPECT_EQ(s.notice->detail, (dir / "settings.json.bad").string());
    EXPECT_TRUE(s.notice->recommendation.value_or("").starts_with(
        std::string(c.kept) + "; прежний файл сохранён как «" + (dir / "settings.json.bad").string() + "»"))
        << s.notice->recommendation.value_or("");
    EXPECT_EQ(test::read_file(dir / "settings.json.bad"), c.file);
    // What was kept is the next start's, quietly.
    const auto next = load_user_settings(dir.path(), kHome);
    EXPECT_EQ(next.settings, c.expected);
    EXPECT_EQ(next.notice, std::nullopt);
  }
}

// A file an earlier build accepted, or one a hand edit got partly wrong, costs only the values
// that are refused: every other one is kept, written back as the new file, and the file as it was
// is kept aside; the log's one line names what was reset.
TEST(UserSettingsLoad, AFileWithRefusedValuesKeepsEveryOtherValue) {
  // Differs from the defaults in many values, so each reset shows up while the rest stay as
  // chosen.
  UserSettings chosen = valid();
  chosen.java_path = "/opt/jdk-21/bin/java";
  chosen.min_memory_mb = 4096;
  chosen.max_memory_mb = 12288;
  chosen.jvm_arguments = {"-XX:+UseZGC"};
  chosen.width = 1920;
  chosen.height = 1080;
  chosen.parallel_downloads = 6;
  chosen.auto_update = false;
  chosen.voice_input_device = "USB Microphone";
  struct Case {
    const char* name;
    std::function<void(nlohmann::ordered_json&)> edit;
    std::function<void(UserSettings&)> reset;
    const char* line;  // what the WARN line says was reset
  };
  // Only the refused value goes back to its default. "@/instance" marks the data folder's instance
  // path; a maximum of 3000 below the minimum of 4096 resets only the maximum, to 8192; a minimum
  // of 512 resets only the minimum, to 2048; a missing key is named as "missing"; a wrong type is
  // named with the parser's text.
  const Case cases[] = {
      {"a game folder with a colon, refused since the last release",
       [](auto& t) { t["gameDirectory"] = "/home/player/Games:KYV"; }, [](auto& s) { s.game_directory = "@/instance"; },
       "reset to their defaults: gameDirectory (Путь к игре не должен содержать символ «:»)"},
      {"too many downloads", [](auto& t) { t["parallelDownloads"] = 9; }, [](auto& s) { s.parallel_downloads = 4; },
       "reset to their defaults: parallelDownloads (Допустимо от 1 до 8 параллельных загрузок)"},
      {"a maximum below the minimum", [](auto& t) { t["maxMemoryMb"] = 3000; }, [](auto& s) { s.max_memory_mb = 8192; },
       "reset to their defaults: maxMemoryMb (Некорректный объём памяти)"},
      {"too little memory", [](auto& t) { t["minMemoryMb"] = 512; }, [](auto& s) { s.min_memory_mb = 2048; },
       "reset to their defaults: minMemoryMb (Некорректный объём памяти)"},
      {"both memory values out of bounds",
       [](auto& t) {
         // Both values are out of bounds, so both are reset and both are named in the line.
         t["minMemoryMb"] = 200000;
         t["maxMemoryMb"] = 300000;
       },
       [](auto& s) {
         s.min_memory_mb = 2048;
         s.max_memory_mb = 8192;
       },
       "reset to their defaults: minMemoryMb (Некорректный объём памяти), maxMemoryMb (Некорректный объём памяти)"},
      {"a window too low", [](auto& t) { t["height"] = 500; }, [](auto& s) { s.height = 720; },
       "reset to their defaults: height (Минимальное разрешение окна — 800×600)"},
      {"a key missing", [](auto& t) { t.erase("width"); }, [](auto& s) { s.width = 1280; },
       "reset to their defaults: width (missing)"},
      {"a value of the wrong type", [](auto& t) { t["autoUpdate"] = "no"; }, [](auto& s) { s.auto_update = true; },
       "reset to their defaults: autoUpdate (invalid type: string \"no\", expected a boolean)"},
      {"a volume past full", [](auto& t) { t["soundVolume"] = 3; }, [](auto& s) { s.sound_volume = 0.35F; },
       "reset to their defaults: soundVolume (Некорректная громкость звука)"},
      {"an unknown motion", [](auto& t) { t["motion"] = "fast"; }, [](auto& s) { s.motion = "system"; },
       "reset to their defaults: motion (Некорректный режим анимаций)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto tree = json::to_json(chosen).value();
    c.edit(tree);
    const auto text = tree.dump(2);
    test::write_file(dir / "settings.json", text);

    auto expected = chosen;
    c.reset(expected);
    // The temporary folder's path is known only here, so the marker is swapped for the actual
    // instance folder.
    if (expected.game_directory == "@/instance") expected.game_directory = (dir / "instance").string();
    const auto s = load_user_settings(dir.path(), kHome);
    EXPECT_EQ(s.settings, expected);
    ASSERT_TRUE(s.warning.has_value());
    // The warning has a fixed opening and then names the copy, each value reset with its reason,
    // and the fact that every other value was kept.
    EXPECT_TRUE(s.warning->starts_with("Settings file cannot be used in full (")) << *s.warning;
    EXPECT_NE(s.warning->find(std::string("moved to settings.json.bad; ") + c.line + "; every other value kept"),
              std::string::npos)
        << *s.warning;
    EXPECT_EQ(test::read_file(dir / "settings.json.bad"), text);
    // The values kept are the next start's, quietly.
    const auto next = load_user_settings(dir.path(), kHome);
    EXPECT_EQ(next.settings, expected);
    EXPECT_EQ(next.warning, std::nullopt);
  }

  // A file that cannot be set aside (a folder with files holds the place of the kept copy) is not
  // replaced either: this start takes the values kept, the file stays as it was.
  test::TempDir dir;
  // A non-empty folder at "settings.json.bad" stops the file from being set aside, so it is not
  // rewritten either.
  test::write_file(dir / "settings.json.bad" / "kept" / "x", "");
  const auto text = settings_text_with([](auto& t) { t["parallelDownloads"] = 9; });
  test::write_file(dir / "settings.json", text);
  const auto s = load_user_settings(dir.path(), kHome);
  // parallelDownloads 9 goes back to 4, which leaves exactly valid(); these values are used for
  // this start only, and file_unread is set.
  EXPECT_EQ(s.settings, valid());
  EXPECT_NE(s.warning.value_or("").find("it cannot be moved aside"), std::string::npos) << s.warning.value_or("");
  EXPECT_TRUE(s.file_unread);
  EXPECT_EQ(test::read_file(dir / "settings.json"), text);
}

// A file the launcher cannot read this time (here: no permission, as for another user) may read
// again later: it stays where it is, untouched, and the defaults serve this start.
TEST(UserSettingsLoad, AFileThatCannotBeReadIsLeftInPlace) {
  test::TempDir dir;
  // The data folder is opened to every user so that the load running as another user can reach the
  // file, which is then closed to everyone.
  fs::permissions(dir.path(), fs::perms::all);
  const auto text = settings_text_with([](auto& t) { t["width"] = 1920; });
  test::write_file(dir / "settings.json", text);
  fs::permissions(dir / "settings.json", fs::perms::none);
  // The load runs through in_child_as_nobody, and its results come back as one JSON string, parsed
  // below.
  const auto answer = test::in_child_as_nobody([&]() -> std::string {
    const auto s = load_user_settings(dir.path(), kHome);
    nlohmann::json out;
    out["defaults"] = s.settings == UserSettings::defaults(dir / "instance");
    out["unread"] = s.file_unread;
    out["warning"] = s.warning.value_or("");
    out["notice"] = s.notice ? s.notice->message : "";
    return out.dump();
  });
  // Parsing without exceptions gives a discarded value for bad text, so the check below fails and
  // shows the raw answer.
  const auto out = nlohmann::json::parse(answer, nullptr, false);
  ASSERT_TRUE(out.is_object()) << answer;
  EXPECT_EQ(out["defaults"], true);
  EXPECT_EQ(out["unread"], true);
  EXPECT_EQ(out["warning"],
            "Settings file cannot be read (Не удалось прочитать настройки: Permission denied (os error 13)), left in "
            "place; starting with the default settings");
  EXPECT_EQ(out["notice"], "Файл настроек не удалось прочитать");
  EXPECT_EQ(test::read_file(dir / "settings.json"), text);
  EXPECT_FALSE(fs::exists(dir / "settings.json.bad"));

  // Nothing but the player's own save replaces it: a runtime the launcher settles on is kept in
  // memory only.
  SettingsStore store(dir.path(), kHome, UserSettings::defaults(dir / "instance"), true);
  ASSERT_TRUE(store.record_java_path("/data/runtime/bin/java"));
  EXPECT_EQ(store.current().java_path, "/data/runtime/bin/java");
  EXPECT_EQ(test::read_file(dir / "settings.json"), text);
  // An explicit replace does write the file, and the next load reads back valid().
  ASSERT_TRUE(store.replace(valid()));
  EXPECT_EQ(load_user_settings(dir.path(), kHome).settings, valid());
}

TEST(UserSettingsLoad, JsonErrorNamesTheMissingKeyAndPosition) {
  test::TempDir dir;
  test::write_file(dir / "settings.json", settings_text_with([](auto& t) { t.erase("autoUpdate"); }));
  auto s = read_user_settings(dir.path(), kHome);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().detail, "missing field `autoUpdate` at line 23 column 1");
  EXPECT_NE(load_user_settings(dir.path(), kHome).warning->find("missing field `autoUpdate` at line 23 column 1"),
            std::string::npos);
}

}  // namespace
}  // namespace kyv::settings
