// The running game as a fact of its game folder, with real processes holding the lock: what a look
// finds, what a claim is refused, and which process a stop may signal.
#include "launcher/game_lock.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../processes/child_helpers.hpp"
#include "launcher/game_process.hpp"
#include "launcher/game_slot.hpp"
#include "processes/process_identity.hpp"
#include "temp_dir.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using processes::ChildProcess;
using processes::process_identity;
using processes::ProcessIdentity;

// Everything below `folder`, as relative paths.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    out.push_back(fs::relative(it->path(), folder).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class GameLock : public ::testing::Test {
 protected:
  ~GameLock() override {
    for (auto& child : children_) (void)child.kill();
  }

  // A stand-in game started as a launch starts one: holding the folder's claimed lock, and
  // recorded in it.
  pid_t start_game(const fs::path& folder) {
    fs::create_directories(folder);
    auto claim = GameClaim::take(folder);
    EXPECT_TRUE(claim.has_value()) << (claim ? "" : claim.error().message);
    if (!claim) return 0;
    auto options = test::shell("exec sleep 120");
    options.kept_descriptor = claim->descriptor();
    auto child = ChildProcess::spawn(options);
    EXPECT_TRUE(child.has_value());
    if (!child) return 0;
    claim->hand_over(child->pid());
    const pid_t pid = child->pid();
    children_.push_back(std::move(*child));
    return pid;
  }
  // A process that has nothing to do with any game.
  pid_t start_bystander() {
    auto child = ChildProcess::spawn(test::shell("exec sleep 120"));
    EXPECT_TRUE(child.has_value());
    const pid_t pid = child->pid();
    children_.push_back(std::move(*child));
    return pid;
  }
  bool running(const fs::path& folder) {
    auto found = look_for_game(folder, "look");
    EXPECT_TRUE(found.has_value());
    return found && found->running;
  }

  test::TempDir dir_;
  fs::path game_ = dir_ / "game";
  std::shared_ptr<logging::LauncherLog> log_ = logging::LauncherLog::create(dir_ / "logs").value();
  std::vector<ChildProcess> children_;
};

TEST_F(GameLock, ALookFindsNoGameWhereNoneCanRunAndMakesNothing) {
  // A game held through a link in place of ".launcher" is no game of this folder: no launch starts
  // one through a link.
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  ASSERT_NE(start_game(elsewhere), 0);
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"no game folder", [](const fs::path&) {}},
      {"no launcher folder", [](const fs::path& g) { fs::create_directories(g / "mods"); }},
      {"no lock file", [](const fs::path& g) { fs::create_directories(g / ".launcher"); }},
      {"a link in place of the launcher folder",
       [&](const fs::path& g) {
         fs::create_directories(g);
         fs::create_directory_symlink(elsewhere / ".launcher", g / ".launcher");
       }},
      {"a FIFO in place of the lock file",
       [](const fs::path& g) {
         fs::create_directories(g / ".launcher");
         ASSERT_EQ(::mkfifo((g / ".launcher/game.lock").c_str(), 0600), 0);
       }},
  };
  for (const auto& c : cases) {
    const fs::path game = dir_ / c.name;
    c.make(game);
    const auto before = listing(game);
    const auto found = look_for_game(game, "look");
    ASSERT_TRUE(found.has_value()) << c.name;
    EXPECT_FALSE(found->running) << c.name;
    EXPECT_EQ(found->process, std::nullopt) << c.name;
    EXPECT_EQ(listing(game), before) << c.name;
    EXPECT_EQ(fs::exists(game), c.name != "no game folder") << c.name;
  }
  EXPECT_TRUE(running(elsewhere));
}

TEST_F(GameLock, TheFolderIsTheGamesForExactlyAsLongAsItRuns) {
  const pid_t game = start_game(game_);
  ASSERT_NE(game, 0);
  // The launcher's own copy is gone: the game alone holds the folder, recorded by its identity.
  auto found = look_for_game(game_, "look");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->running);
  EXPECT_EQ(found->process, process_identity(game));
  EXPECT_EQ(fs::status(game_ / ".launcher/game.lock").permissions() & fs::perms::others_write, fs::perms::none);
  // Looks do not disturb one another or the game.
  EXPECT_TRUE(running(game_));

  // No second claim while it runs.
  const auto second = GameClaim::take(game_);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code, "GAME_ALREADY_RUNNING");
  EXPECT_EQ(second.error().message, "Этот профиль уже запущен");

  // Once it has ended (here killed, as the player's system may), the folder is free again.
  ASSERT_TRUE(children_.front().kill().has_value());
  EXPECT_FALSE(running(game_));
  EXPECT_TRUE(GameClaim::take(game_).has_value());
}

// A stop finds a game it did not start by the folder's record, and signals only the very process
// recorded: never a process that only reuses the pid, and never when the record names nothing
// alive.
TEST_F(GameLock, AStopSignalsOnlyTheRecordedGameItself) {
  const pid_t game = start_game(game_);
  ASSERT_NE(game, 0);
  const pid_t bystander = start_bystander();
  const auto bystander_identity = process_identity(bystander).value();
  const auto record = [](const ProcessIdentity& p) {
    return fmt::format(R"({{"pid":{},"startTicks":{},"bootId":"{}"}})", p.pid, p.start_ticks, p.boot_id);
  };
  auto reused = bystander_identity;
  reused.start_ticks += 1;
  auto other_boot = bystander_identity;
  other_boot.boot_id = "00000000-0000-0000-0000-000000000000";
  struct Case {
    std::string name;
    std::string record;
  } cases[] = {
      {"its pid now another process's", record(reused)},
      {"a pid of another boot", record(other_boot)},
      {"no record", ""},
      {"a damaged record", R"({"pid":)" + std::to_string(bystander)},
  };
  GameSlot slot;
  const fs::path lock_file = game_ / ".launcher/game.lock";
  for (const auto& c : cases) {
    // Rewritten in place, as the lock lives on the file's own inode.
    test::write_file(lock_file, c.record);
    const auto stopped = stop_game(slot, game_, *log_);
    ASSERT_FALSE(stopped.has_value()) << c.name;
    EXPECT_EQ(stopped.error().code, "GAME_PROCESS_UNKNOWN") << c.name;
    EXPECT_EQ(stopped.error().message, "Не удалось определить процесс запущенной игры") << c.name;
    EXPECT_FALSE(test::ended(bystander)) << c.name;
    EXPECT_FALSE(test::ended(game)) << c.name;
  }

  // Recorded as it is, the game is stopped, and the folder is free.
  test::write_file(lock_file, record(process_identity(game).value()));
  ASSERT_TRUE(stop_game(slot, game_, *log_).has_value());
  EXPECT_TRUE(test::ended(game));
  EXPECT_FALSE(test::ended(bystander));
  EXPECT_FALSE(running(game_));
  const auto lines = log_->recent();
  EXPECT_TRUE(lines.back().ends_with("[WARN] Minecraft process was stopped by the launcher"));
  // Nothing left to stop is no error.
  EXPECT_TRUE(stop_game(slot, game_, *log_).has_value());
}

}  // namespace
}  // namespace kyv::launcher
