#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST(ApplyEarlyWindowSetting, CreatesTheFileAndLeavesAnUnchangedOneAlone) {
  test::TempDir game;
  ASSERT_TRUE(apply_early_window_setting(game.path()));
  const auto file = game / "config" / "fml.toml";
  EXPECT_EQ(test::read_file(file), kAdded);

  test::write_file(file, "earlyWindowControl = false\n");
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(file, old_time);
  ASSERT_TRUE(apply_early_window_setting(game.path()));
  EXPECT_EQ(fs::last_write_time(file), old_time);
}

TEST(ApplyEarlyWindowSetting, FailuresNameTheirStep) {
  test::TempDir game;
  test::write_file(game / "config" / "fml.toml", "earlyWindowControl = \xff\n");
  auto result = apply_early_window_setting(game.path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "IO_ERROR");
  EXPECT_EQ(result.error().message, "Не удалось прочитать конфигурацию окна загрузки NeoForge");

  // A FIFO in place of the file would hold the launch (and the operation lock) for ever.
  test::TempDir fifo;
  std::filesystem::create_directories(fifo / "config");
  ASSERT_EQ(::mkfifo((fifo / "config" / "fml.toml").c_str(), 0644), 0);
  result = apply_early_window_setting(fifo.path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Не удалось прочитать конфигурацию окна загрузки NeoForge");

  test::TempDir other;
  test::write_file(other / "config", "a file where the folder belongs");
  result = apply_early_window_setting(other.path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Не удалось создать папку конфигурации NeoForge");
}

}  // namespace
}  // namespace kyv::launcher
