/*
 * Tests apply_client_preferences, which writes two client config files below a game folder's
 * config directory from UserSettings: a JSON leaves file holding "enabled", and a TOML voice file
 * holding the overlay icon flag and, when given, the input device. Each test builds settings
 * through the fixture, seeds or breaks files, folders or links on disk, calls the function, then
 * checks both the returned problems and the exact bytes left behind. Each file is handled on its
 * own: a failure on one still lets the other be written, and a refused file stays as it was found.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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

// Every test gets a fresh temporary folder in dir_, which is passed as the game folder, so cases
// never see each other's files.
class ApplyClientPreferences : public testing::Test {
 protected:
  // Starts from the defaults for the temporary folder so only these three fields vary; a device of
  // nullopt means no microphone is given, which keeps any existing microphone line.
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
    // Sorting makes the comparison independent of the order in which the directory is listed.
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir_;
};

// With no config folder, both folders are made and each file holds exactly one setting, so leaves
// true and icon false show up as written and nothing else is left beside them.
TEST_F(ApplyClientPreferences, WithoutConfigFolderCreatesBothFiles) {
  ASSERT_TRUE(apply_client_preferences(dir_.path(), settings_with(true, false)).empty());
  EXPECT_EQ(read_file(leaves_file()), "{\n  \"enabled\": true\n}\n");
  EXPECT_EQ(read_file(voice_file()), "[overlay]\nshow_activation_icon = false\n");
  EXPECT_EQ(names_in(dir_ / "config"), (std::vector<std::string>{"cullleaves.json", "plasmovoice"}));
  EXPECT_EQ(names_in(dir_ / "config" / "plasmovoice"), (std::vector<std::string>{"client.toml"}));
}

// Keys the launcher does not own are kept, but the whole file is rewritten sorted at every level,
// including objects inside arrays, with two-space indentation; only "enabled" changes, from true
// to false.
TEST_F(ApplyClientPreferences, LeavesFileKeepsOtherKeysSortedAtEveryLevel) {
  write_file(leaves_file(), R"({"z": {"y": [1, {"b": 2, "a": 1}], "x": {}}, "enabled": true, "a": []})");
  ASSERT_TRUE(apply_client_preferences(dir_.path(), settings_with(false, true)).empty());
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
  // Empty when the file parses but is not an object, as in the Array case; otherwise it holds the
  // parser's message with line and column.
  std::optional<std::string> detail;
};

// Reuses the temporary-folder fixture and feeds it one bad leaves file per case.
class BadLeavesFile : public ApplyClientPreferences, public testing::WithParamInterface<BadLeavesCase> {};

// A cosmetic option never blocks: the refused file stays as the player left it, the other file
// is still written, and the problem is answered for the caller's log.
TEST_P(BadLeavesFile, IsLeftAsFoundAndTheOtherFileStillWritten) {
  const auto& c = GetParam();
  write_file(leaves_file(), c.contents);
  const auto problems = apply_client_preferences(dir_.path(), settings_with(true, true));
  // Exactly one problem: the voice file written beside it adds none.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].code, "INVALID_CULL_LEAVES_CONFIG");
  EXPECT_EQ(problems[0].message, c.message);
  EXPECT_EQ(problems[0].detail, c.detail);
  EXPECT_EQ(problems[0].recommendation, std::nullopt);
  EXPECT_FALSE(problems[0].retryable);
  EXPECT_EQ(read_file(leaves_file()), c.contents);
  EXPECT_EQ(read_file(voice_file()), "[overlay]\nshow_activation_icon = true\n");
  EXPECT_EQ(names_in(dir_ / "config"), (std::vector<std::string>{"cullleaves.json", "plasmovoice"}));
  // The line meant for the log must carry the problem's message.
  const auto line = skipped_preference_line(problems[0]);
  EXPECT_NE(line.find(c.message), std::string::npos) << line;
}

// Each case is reported under its own name field rather than an index.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadLeavesFile,
    testing::Values(BadLeavesCase{"Array", "[true]", "Файл настройки прозрачности листвы имеет неверный формат",
                                  std::nullopt},
                    BadLeavesCase{"LoneBrace", "{", "Не удалось прочитать настройку прозрачности листвы",
                                  "EOF while parsing an object at line 1 column 1"},
                    BadLeavesCase{"EmptyFile", "", "Не удалось прочитать настройку прозрачности листвы",
                                  "EOF while parsing a value at line 1 column 0"},
                    // What the mod itself accepts, and a player may well have written.
                    BadLeavesCase{"CommentLine", "// leaves\n{\"enabled\": false}\n",
                                  "Не удалось прочитать настройку прозрачности листвы",
                                  "syntax error while parsing value - invalid literal at line 1 column 1"}),
    [](const testing::TestParamInfo<BadLeavesCase>& info) { return std::string(info.param.name); });

TEST_F(ApplyClientPreferences, UnreadableFilesAreLeftAndTheRestIsWritten) {
  struct Case {
    const char* name;
    std::function<void()> place;
    std::vector<std::string> messages;
    bool leaves_written;      // "cullleaves.json" holds our key afterwards
    const char* voice_after;  // "client.toml" afterwards; nullptr when there is none
  } cases[] = {
      {"leaves a folder",
       [&] { fs::create_directories(leaves_file()); },
       {"Не удалось прочитать настройку прозрачности листвы"},
       false,
       "[overlay]\nshow_activation_icon = true\n\n[voice]\ninput_device = \"Mic\"\n"},
      {"voice file not UTF-8, with a microphone",
       [&] { write_file(voice_file(), "[overlay]\nname = \"\xff\"\n"); },
       {"Не удалось прочитать настройку кнопки голосового чата"},
       true,
       "[overlay]\nname = \"\xff\"\n"},
      // A file in place of the folder: nothing is created.
      {"config a file",
       [&] { write_file(dir_ / "config", "not a folder"); },
       {"Не удалось создать папку клиентских настроек", "Не удалось создать папку клиентских настроек"},
       false,
       nullptr},
      {"voice file past the size bound",
       [&] { write_file(voice_file(), "# " + std::string(2 * 1024 * 1024, 'x') + "\n"); },
       {"Не удалось прочитать настройку кнопки голосового чата"},
       true,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // The error_code form keeps a folder already gone from throwing; it also removes a plain file
    // left at that place by the "config a file" case.
    fs::remove_all(dir_ / "config", ec);
    c.place();
    // Every case asks for a microphone, so a voice file that is written would gain an input_device
    // line.
    const auto problems = apply_client_preferences(dir_.path(), settings_with(true, true, "Mic"));
    std::vector<std::string> messages;
    for (const auto& p : problems) {
      EXPECT_EQ(p.code, "IO_ERROR");
      messages.push_back(p.message);
    }
    EXPECT_EQ(messages, c.messages);
    // A folder at the leaves path fails the regular-file check, so the "leaves a folder" case
    // counts as not written even though something is there.
    EXPECT_EQ(fs::is_regular_file(leaves_file()) && read_file(leaves_file()) == "{\n  \"enabled\": true\n}\n",
              c.leaves_written);
    // A voice file left alone gets no microphone line either: one problem per file.
    if (c.voice_after != nullptr) {
      EXPECT_EQ(read_file(voice_file()), c.voice_after);
    } else if (fs::is_regular_file(voice_file())) {
      // The oversized file is "# " plus 2 MiB of x plus a newline, so 2 MiB + 3 bytes proves it
      // was not rewritten.
      EXPECT_EQ(fs::file_size(voice_file()), 2u * 1024 * 1024 + 3);
    }
  }
}

// A file where a folder belongs: the folder step's error, naming the place; the other file is
// still written.
TEST_F(ApplyClientPreferences, AFolderThatCannotBeMadeNamesItsPlace) {
  // Only the voice file's folder is blocked; the config folder itself is made, so the leaves file
  // is still written.
  write_file(dir_ / "config" / "plasmovoice", "not a folder");
  const auto problems = apply_client_preferences(dir_.path(), settings_with(true, true));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].code, "IO_ERROR");
  EXPECT_EQ(problems[0].message, "Не удалось создать папку клиентских настроек");
  // The detail names the full path and the system's error text, and the problem is retryable,
  // unlike the refused-content problems.
  EXPECT_EQ(problems[0].detail, (dir_ / "config" / "plasmovoice").string() + ": Not a directory (os error 20)");
  EXPECT_TRUE(problems[0].retryable);
  EXPECT_EQ(read_file(dir_ / "config" / "plasmovoice"), "not a folder");
  EXPECT_EQ(read_file(leaves_file()), "{\n  \"enabled\": true\n}\n");
}

// A voice file the launcher cannot edit alone (no TOML at all, an inline table without the key) is
// left exactly as found, with why; the leaves file is still written.
TEST_F(ApplyClientPreferences, AVoiceFileNoEditKeepsValidIsLeftAsFound) {
  // A broken table header and an inline overlay table without the key: both are refused with
  // INVALID_VOICE_CHAT_CONFIG even though a microphone is also asked for.
  for (const std::string before : {"[overlay\nshow_activation_icon = true\n", "overlay = { scale = 2 }\n"}) {
    SCOPED_TRACE(before);
    write_file(voice_file(), before);
    const auto problems = apply_client_preferences(dir_.path(), settings_with(true, false, "Mic"));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].code, "INVALID_VOICE_CHAT_CONFIG");
    EXPECT_EQ(problems[0].message, "Не удалось изменить настройки голосового чата");
    EXPECT_TRUE(problems[0].detail.has_value());
    EXPECT_EQ(read_file(voice_file()), before);
    EXPECT_EQ(read_file(leaves_file()), "{\n  \"enabled\": true\n}\n");
    // No temporary file is left beside the refused one.
    EXPECT_EQ(names_in(dir_ / "config" / "plasmovoice"), std::vector<std::string>{"client.toml"});
  }
}

// Folders below the game folder that are links are never written through, whatever they lead to.
TEST_F(ApplyClientPreferences, NothingIsWrittenThroughALinkedFolder) {
  // A folder outside the game folder, reached only through the link made in each case.
  test::TempDir elsewhere;
  struct Case {
    const char* name;
    fs::path link;
    std::vector<std::string> folder_problems;  // the places named
    bool leaves_written;
  } cases[] = {
      {"config a link", dir_ / "config", {"config", "config"}, false},
      {"plasmovoice a link", dir_ / "config" / "plasmovoice", {"config/plasmovoice"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(dir_ / "config", ec);
    fs::remove_all(elsewhere / "target", ec);
    fs::create_directories(elsewhere / "target");
    write_file(elsewhere / "target" / "client.toml", "[overlay]\nshow_activation_icon = true\n");
    fs::create_directories(c.link.parent_path());
    fs::create_directory_symlink(elsewhere / "target", c.link);

    const auto problems = apply_client_preferences(dir_.path(), settings_with(true, false, "Mic"));
    std::vector<std::string> places;
    for (const auto& p : problems) {
      EXPECT_EQ(p.code, "IO_ERROR");
      EXPECT_EQ(p.message, "Не удалось создать папку клиентских настроек");
      const auto detail = p.detail.value_or("");
      EXPECT_TRUE(detail.ends_with(": это ссылка, лаунчер не пишет через неё")) << detail;
      // The place is the detail's path before ": ", made relative, so "<game>/config/plasmovoice:
      // ..." becomes "config/plasmovoice".
      places.push_back(fs::path(detail.substr(0, detail.find(": "))).lexically_relative(dir_.path()).string());
    }
    EXPECT_EQ(places, c.folder_problems);
    // The link's target keeps its one file with unchanged content: nothing was written or left
    // there.
    EXPECT_EQ(names_in(elsewhere / "target"), std::vector<std::string>{"client.toml"});
    EXPECT_EQ(read_file(elsewhere / "target" / "client.toml"), "[overlay]\nshow_activation_icon = true\n");
    EXPECT_EQ(fs::is_regular_file(dir_ / "config" / "cullleaves.json"), c.leaves_written);
  }
}

TEST_F(ApplyClientPreferences, DeviceNameWithQuoteAndControlCharactersReadsBackThroughToml) {
  // The existing file uses CRLF line ends and already has a [voice] section before [overlay].
  write_file(voice_file(), "[voice]\r\nvolume = 0.5\r\n\r\n[overlay]\r\nshow_activation_icon = true\r\n");
  // The s suffix keeps the embedded NUL and the Cyrillic after it; a plain char pointer would end
  // the string at the NUL.
  const std::string device = "Mic \"Pro\" \\ \x01\t\n\x7f\0 Микрофон"s;
  ASSERT_TRUE(apply_client_preferences(dir_.path(), settings_with(false, false, device)).empty());

  const auto text = read_file(voice_file());
  // The file's own line ends are kept, for the lines added too.
  EXPECT_TRUE(text.starts_with("[voice]\r\ninput_device = \"Mic \\\"Pro\\\" \\\\ "));
  EXPECT_TRUE(text.ends_with("\r\nvolume = 0.5\r\n\r\n[overlay]\r\nshow_activation_icon = false\r\n")) << text;
  // Parsing the written text back with toml++ proves that the escaping round-trips every character
  // of the name and that volume survives.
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

// Without a device the old microphone line stays and only the icon flag changes; given one, the
// same line is replaced in place.
TEST_F(ApplyClientPreferences, AbsentDeviceLeavesAnExistingMicrophoneLine) {
  const std::string before = "[voice]\ninput_device = \"Old mic\"\n\n[overlay]\nshow_activation_icon = false\n";
  write_file(voice_file(), before);
  ASSERT_TRUE(apply_client_preferences(dir_.path(), settings_with(true, true)).empty());
  EXPECT_EQ(read_file(voice_file()), "[voice]\ninput_device = \"Old mic\"\n\n[overlay]\nshow_activation_icon = true\n");

  ASSERT_TRUE(apply_client_preferences(dir_.path(), settings_with(true, true, "New mic")).empty());
  EXPECT_EQ(read_file(voice_file()), "[voice]\ninput_device = \"New mic\"\n\n[overlay]\nshow_activation_icon = true\n");
}

TEST_F(ApplyClientPreferences, DeviceNameThatIsNotUtf8IsRefused) {
  // "\xc3" opens a two-byte UTF-8 sequence but "(" is no continuation byte, so the name is
  // invalid.
  const auto problems = apply_client_preferences(dir_.path(), settings_with(true, true, "bad \xc3("));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].code, "INVALID_VOICE_INPUT_DEVICE");
  EXPECT_EQ(problems[0].message, "Не удалось сохранить название микрофона");
  EXPECT_TRUE(problems[0].detail.has_value());
  EXPECT_FALSE(problems[0].retryable);
  // The voice file is still written with the icon flag, just without a microphone line.
  EXPECT_EQ(read_file(voice_file()), "[overlay]\nshow_activation_icon = true\n");
}

}  // namespace
}  // namespace kyv::client_preferences
