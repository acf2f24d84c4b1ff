// Settings saves killed (kill -9) at random moments, in a real child process: the game's
// preference files are never ahead of "settings.json", and the next start leaves none of the
// temporary files a cut-off write left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "processes/child_process.hpp"
#include "run_or_kill.hpp"
#include "settings/user_settings.hpp"
#include "settings_driver.hpp"
#include "temp_dir.hpp"

namespace kyv::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SettingsKill : public ::testing::Test {
 protected:
  [[nodiscard]] processes::SpawnOptions driver(const std::string& mode) const {
    if (mode == "save") return test::settings_driver({dir.path().string(), mode, mark.string()});
    return test::settings_driver({dir.path().string(), mode});
  }

  // The save a file comes from: n of the microphone "mic n" it names; none without one.
  static std::optional<unsigned long> save_number(const std::string& text, const std::string& before) {
    const auto at = text.find(before + "mic ");
    if (at == std::string::npos) return std::nullopt;
    return std::stoul(text.substr(at + before.size() + 4));
  }

  // Whatever a kill left: "settings.json" is whole, and the game's voice file names no later save.
  void expect_game_files_not_ahead() {
    const auto voice = game / "config" / "plasmovoice" / "client.toml";
    std::optional<unsigned long> stored;
    // A kill before the first save was stored leaves no "settings.json": then the game's
    // file names no save either.
    if (fs::exists(data / "settings.json")) {
      const auto text = test::read_file(data / "settings.json");
      const auto settings = settings::parse_user_settings(text);
      ASSERT_TRUE(settings.has_value()) << text;
      stored = save_number(text, "\"voiceInputDevice\": \"");
    }
    if (!fs::exists(voice)) return;
    // Without a microphone yet, the file is from before the first save (a save writes the icon,
    // then the microphone).
    const auto in_game = save_number(test::read_file(voice), "input_device = \"").value_or(0);
    EXPECT_LE(in_game, stored.value_or(0)) << "the game's files are ahead of settings.json";
  }

  // The temporary files left in the three folders the saves write to.
  [[nodiscard]] std::vector<std::string> part_files() const {
    std::vector<std::string> found;
    for (const auto& folder : {data, game / "config", game / "config" / "plasmovoice"}) {
      std::error_code ec;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".part") found.push_back(it->path().string());
      }
    }
    return found;
  }

  test::TempDir dir;
  fs::path data = dir / "KYV TALMA Launcher";
  fs::path game = data / "instance";
  fs::path mark = dir / "saving";
};

TEST_F(SettingsKill, KilledAtRandomMomentsTheGamesFilesNeverGetAheadAndTheNextStartCleansUp) {
  constexpr int kRounds = 40;
  std::mt19937 random(20260406);
  int left_parts = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::error_code ignored;
    fs::remove(mark, ignored);
    auto child = processes::ChildProcess::spawn(driver("save"));
    ASSERT_TRUE(child.has_value()) << child.error().message;
    // The saves begin once the mark is there.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(mark) && std::chrono::steady_clock::now() < deadline) {
      auto ended = child->wait_for(5ms);
      ASSERT_TRUE(ended.has_value());
      ASSERT_FALSE(ended->has_value()) << "the driver ended before it saved";
    }
    ASSERT_TRUE(fs::exists(mark)) << "the driver never began to save";
    const auto moment = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 120)(random));
    SCOPED_TRACE(testing::Message() << "round " << round << " killed " << moment.count() << " ms into its saves");
    auto ended = child->wait_for(moment);
    ASSERT_TRUE(ended.has_value());
    ASSERT_FALSE(ended->has_value()) << "a save failed";
    ASSERT_TRUE(child->kill().has_value());

    ASSERT_NO_FATAL_FAILURE(expect_game_files_not_ahead());
    if (!part_files().empty()) ++left_parts;
    ASSERT_EQ(test::run_or_kill(driver("start"), std::nullopt), test::RunEnd::succeeded);
    EXPECT_EQ(part_files(), std::vector<std::string>{});
  }
  // Some kills land inside a write, or the clean-up was never put to the test.
  RecordProperty("kills that left temporary files", left_parts);
}

}  // namespace
}  // namespace kyv::lib
