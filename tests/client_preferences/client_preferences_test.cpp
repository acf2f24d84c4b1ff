#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <toml++/toml.h>

#include "client_preferences/client_preferences.hpp"
#include "temp_dir.hpp"

namespace kyv::client_preferences {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;
using namespace std::string_literals;

class ApplyClientPreferences : public testing::Test {
 protected:
  settings::UserSettings settings_with(bool leaves, bool icon, std::optional<std::string> device = std::nullopt) {
    auto s = settings::UserSettings::defaults(dir_.path());
    s.transparent_leaves = leaves;
    s.voice_chat_indicator = icon;
    s.voice_input_device = std::move(device);
    return s;
  }
  fs::path leaves_file() const { return dir_ / "config" / "cullleaves.json"; }
  fs::path voice_file() const { return dir_ / "config" / "plasmovoice" / "client.toml"; }
  // Names in a folder, so a leftover temporary file shows up.
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir_;
};

TEST_F(ApplyClientPreferences, WithoutConfigFolderCreatesBothFiles) {
  ASSERT_TRUE(apply_client_preferences(dir_.path(), settings_with(true, false)));
  EXPECT_EQ(read_file(leaves_file()), "{\n  \"enabled\": true\n}\n");
  EXPECT_EQ(read_file(voice_file()), "[overlay]\nshow_activation_icon = false\n");
  EXPECT_EQ(names_in(dir_ / "config"), (std::vector<std::string>{"cullleaves.json", "plasmovoice"}));
  EXPECT_EQ(names_in(dir_ / "config" / "plasmovoice"), (std::vector<std::string>{"client.toml"}));
}

TEST_F(ApplyClientPreferences, LeavesFileKeepsOtherKeysSortedAtEveryLevel) {
  write_file(leaves_file(), R"({"z": {"y": [1, {"b": 2, "a": 1}], "x": {}}, "enabled": true, "a": []})");
  ASSERT_TRUE(apply_client_preferences(dir_.path(), settings_with(false, true)));
  EXPECT_EQ(read_file(leaves_file()), R"({
  "a": [],
  "enabled": false,
  "z": {
    "x": {},
    "y": [
      1,
      {
        "a": 1,
        "b": 2
      }
    ]
  }
}
)");
}

struct BadLeavesCase {
  const char* name;
  std::string contents;
  std::string message;
  std::optional<std::string> detail;
};

class BadLeavesFile : public ApplyClientPreferences, public testing::WithParamInterface<BadLeavesCase> {};

TEST_P(BadLeavesFile, FailsBeforeAnyFileIsWritten) {
  const auto& c = GetParam();
  write_file(leaves_file(), c.contents);
  auto result = apply_client_preferences(dir_.path(), settings_with(true, true));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "INVALID_CULL_LEAVES_CONFIG");
  EXPECT_EQ(result.error().message, c.message);
  EXPECT_EQ(result.error().detail, c.detail);
  EXPECT_EQ(result.error().recommendation, std::nullopt);
  EXPECT_FALSE(result.error().retryable);
  EXPECT_EQ(read_file(leaves_file()), c.contents);
  EXPECT_FALSE(fs::exists(voice_file()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadLeavesFile,
    testing::Values(BadLeavesCase{"Array", "[true]", "Файл настройки прозрачности листвы имеет неверный формат",
                                  std::nullopt},
                    BadLeavesCase{"LoneBrace", "{", "Не удалось прочитать настройку прозрачности листвы",
                                  "EOF while parsing an object at line 1 column 1"},
                    BadLeavesCase{"EmptyFile", "", "Не удалось прочитать настройку прозрачности листвы",
                                  "EOF while parsing a value at line 1 column 0"}),
    [](const testing::TestParamInfo<BadLeavesCase>& info) { return std::string(info.param.name); });

TEST_F(ApplyClientPreferences, UnreadableFilesFailWithTheirReadStep) {
  fs::create_directories(leaves_file());  // a folder where the file belongs
  auto result = apply_client_preferences(dir_.path(), settings_with(true, true));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "IO_ERROR");
  EXPECT_EQ(result.error().message, "Не удалось прочитать настройку прозрачности листвы");

  fs::remove(leaves_file());
  write_file(voice_file(), "[overlay]\nname = \"\xff\"\n");
  result = apply_client_preferences(dir_.path(), settings_with(true, true));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Не удалось прочитать настройку кнопки голосового чата");
  EXPECT_EQ(read_file(leaves_file()), "{\n  \"enabled\": true\n}\n");  // the earlier step stays written
}

TEST_F(ApplyClientPreferences, FolderThatCannotBeCreatedFailsWithTheFolderStep) {
  write_file(dir_ / "config", "not a folder");
  auto result = apply_client_preferences(dir_.path(), settings_with(true, true));
  ASSERT_FALSE(result);
  // Reading through a file in the path is not "missing", so the read step reports it first.
  EXPECT_EQ(result.error().message, "Не удалось прочитать настройку прозрачности листвы");

  fs::remove(dir_ / "config");
  write_file(dir_ / "config" / "plasmovoice", "not a folder");
  result = write_client_config_file(voice_file(), "x", "сохранить выбранный микрофон");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "IO_ERROR");
  EXPECT_EQ(result.error().message, "Не удалось создать папку клиентских настроек");
  EXPECT_TRUE(result.error().retryable);
}

TEST_F(ApplyClientPreferences, WriteFailureNamesTheCallersStepAndKeepsTheOldFile) {
  fs::create_directories(dir_ / "config" / "target");  // a folder cannot be renamed over by a file
  auto result = write_client_config_file(dir_ / "config" / "target", "new", "сохранить выбранный микрофон");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Не удалось сохранить выбранный микрофон");
  EXPECT_TRUE(fs::is_directory(dir_ / "config" / "target"));
  EXPECT_EQ(names_in(dir_ / "config"), (std::vector<std::string>{"target"}));  // no temporary left behind
}

TEST_F(ApplyClientPreferences, DeviceNameWithQuoteAndControlCharactersReadsBackThroughToml) {
  write_file(voice_file(), "[voice]\r\nvolume = 0.5\r\n\r\n[overlay]\r\nshow_activation_icon = true\r\n");
  const std::string device = "Mic \"Pro\" \\ \x01\t\n\x7f\0 Микрофон"s;
  ASSERT_TRUE(apply_client_preferences(dir_.path(), settings_with(false, false, device)));

  const auto text = read_file(voice_file());
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.find("show_activation_icon = false\n"), std::string::npos);
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    FAIL() << e.what() << "\n" << text;
  }
  EXPECT_EQ(table["voice"]["input_device"].value<std::string>(), device);
  EXPECT_EQ(table["voice"]["volume"].value<double>(), 0.5);
  EXPECT_EQ(table["overlay"]["show_activation_icon"].value<bool>(), false);
}

TEST_F(ApplyClientPreferences, AbsentDeviceLeavesAnExistingMicrophoneLine) {
  const std::string before = "[voice]\ninput_device = \"Old mic\"\n\n[overlay]\nshow_activation_icon = false\n";
  write_file(voice_file(), before);
  ASSERT_TRUE(apply_client_preferences(dir_.path(), settings_with(true, true)));
  EXPECT_EQ(read_file(voice_file()), "[voice]\ninput_device = \"Old mic\"\n\n[overlay]\nshow_activation_icon = true\n");

  ASSERT_TRUE(apply_client_preferences(dir_.path(), settings_with(true, true, "New mic")));
  EXPECT_EQ(read_file(voice_file()), "[voice]\ninput_device = \"New mic\"\n\n[overlay]\nshow_activation_icon = true\n");
}

TEST_F(ApplyClientPreferences, DeviceNameThatIsNotUtf8IsRefused) {
  auto result = apply_client_preferences(dir_.path(), settings_with(true, true, "bad \xc3("));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "INVALID_VOICE_INPUT_DEVICE");
  EXPECT_EQ(result.error().message, "Не удалось сохранить название микрофона");
  EXPECT_TRUE(result.error().detail.has_value());
  EXPECT_FALSE(result.error().retryable);
  EXPECT_EQ(read_file(voice_file()), "[overlay]\nshow_activation_icon = true\n");
}

}  // namespace
}  // namespace kyv::client_preferences
