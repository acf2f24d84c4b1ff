#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>

#include "launcher/early_window.hpp"
#include "temp_dir.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;

const std::string kAdded = "# KYV TALMA: скрываем служебный ранний экран NeoForge.\nearlyWindowControl = false\n";

struct EarlyWindowCase {
  const char* name;
  std::string before;
  std::string after;
};

class EarlyWindowText : public testing::TestWithParam<EarlyWindowCase> {};

TEST_P(EarlyWindowText, GivesTheExpectedFile) { EXPECT_EQ(early_window_text(GetParam().before), GetParam().after); }

INSTANTIATE_TEST_SUITE_P(
    Cases, EarlyWindowText,
    testing::Values(EarlyWindowCase{"Empty", "", kAdded},
                    EarlyWindowCase{"TrueWithCrLf", "earlyWindowControl = true\r\n", "earlyWindowControl = false\n"},
                    EarlyWindowCase{"IndentedWithoutBlanks", "a = 1\n \u3000\tearlyWindowControl=true # x\nb = 2",
                                    "a = 1\nearlyWindowControl = false\nb = 2\n"},
                    EarlyWindowCase{"LongerKeyAndEveryMatch",
                                    "earlyWindowControlX = 1\nz = 0\nearlyWindowControl = true\n",
                                    "earlyWindowControl = false\nz = 0\nearlyWindowControl = false\n"},
                    EarlyWindowCase{"OnlyInAComment", "# earlyWindowControl = true\r\nx = 1\r",
                                    kAdded + "# earlyWindowControl = true\nx = 1\r\n"},
                    EarlyWindowCase{"OtherLinesKeepTheirIndentation", "  a = 1\n", kAdded + "  a = 1\n"}),
    [](const testing::TestParamInfo<EarlyWindowCase>& info) { return std::string(info.param.name); });

// Every entry under `root` (links not followed) with what it holds: a file's bytes, a link's target.
std::map<std::string, std::string> entries_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto name = entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) {
      out[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      out[name] = test::read_file(entry.path());
    } else {
      out[name] = entry.is_directory() ? "folder" : "other";
    }
  }
  return out;
}

TEST(ApplyEarlyWindowSetting, CreatesTheFileAndLeavesAnUnchangedOneAlone) {
  test::TempDir game;
  EXPECT_EQ(apply_early_window_setting(game.path()), std::nullopt);
  const auto file = game / "config" / "fml.toml";
  EXPECT_EQ(test::read_file(file), kAdded);

  test::write_file(file, "earlyWindowControl = false\n");
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(file, old_time);
  EXPECT_EQ(apply_early_window_setting(game.path()), std::nullopt);
  EXPECT_EQ(fs::last_write_time(file), old_time);

  // A file readable by its owner alone stays so when it is rewritten.
  test::write_file(file, "earlyWindowControl = true\n");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(apply_early_window_setting(game.path()), std::nullopt);
  EXPECT_EQ(test::read_file(file), "earlyWindowControl = false\n");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// The early window is cosmetic: a "fml.toml" the launcher cannot use is left exactly as found and
// named in the answer, and the launch goes on. One that is not UTF-8 (Latin-1, as an old editor
// saves it) used to refuse every launch until the player found the file.
TEST(ApplyEarlyWindowSetting, AFileItCannotUseIsLeftAsFoundAndNamed) {
  const struct Case {
    const char* name;
    std::function<void(const fs::path& game)> place;
    const char* why;
  } cases[] = {
      {"Latin-1",
       [](const fs::path& g) { test::write_file(g / "config/fml.toml", "# r\xe9glages\nearlyWindowControl = true\n"); },
       "it is not UTF-8 text"},
      // Read whole, 64 MiB of line feeds used to cost about 2 GiB at every launch.
      {"64 MiB", [](const fs::path& g) { test::write_file(g / "config/fml.toml", std::string(64 << 20, '\n')); },
       "it is larger than 1048576 bytes"},
      // A FIFO in place of the file would hold the launch (and the operation lock) for ever.
      {"FIFO",
       [](const fs::path& g) {
         fs::create_directories(g / "config");
         ASSERT_EQ(::mkfifo((g / "config/fml.toml").c_str(), 0644), 0);
       },
       "it cannot be read"},
      {"a file where the folder belongs", [](const fs::path& g) { test::write_file(g / "config", "not a folder"); },
       "its folder cannot be made"},
      {"a link to the player's own file",
       [](const fs::path& g) {
         test::write_file(g / "shared.toml", "earlyWindowControl = true\n");
         fs::create_directories(g / "config");
         fs::create_symlink(g / "shared.toml", g / "config/fml.toml");
       },
       "it is a link"},
      {"a linked folder",
       [](const fs::path& g) {
         test::write_file(g / "elsewhere/fml.toml", "earlyWindowControl = true\n");
         fs::create_directory_symlink(g / "elsewhere", g / "config");
       },
       "its folder is a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir game;
    c.place(game.path());
    const auto before = entries_of(game.path());
    const auto left = apply_early_window_setting(game.path());
    ASSERT_TRUE(left.has_value());
    EXPECT_TRUE(left->starts_with((game / "config/fml.toml").string() + " left as it was: ")) << *left;
    EXPECT_NE(left->find(c.why), std::string::npos) << *left;
    EXPECT_EQ(entries_of(game.path()), before);
  }
}

}  // namespace
}  // namespace kyv::launcher
