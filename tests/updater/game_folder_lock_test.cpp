// One holder of a game folder at a time: a second waits its bounded time, then hears that the
// folder is busy; a holder killed with kill -9 frees it at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "../processes/child_helpers.hpp"
#include "temp_dir.hpp"
#include "updater/game_folder_lock.hpp"

namespace kyv::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path lock_file(const fs::path& game) { return game / ".launcher" / kGameFolderLockName; }

TEST(GameFolderLock, ASecondHolderWaitsThenHearsTheFolderIsBusy) {
  test::TempDir dir;
  const auto game = dir / "game";
  // A folder that does not exist yet (before the first install) is made for the lock.
  auto first = std::make_optional(GameFolderLock::acquire(game, 0ms));
  ASSERT_TRUE(first->has_value()) << first->error().text();
  EXPECT_TRUE(fs::is_regular_file(lock_file(game)));

  // A second holder in the same process is kept out like one in another process.
  const auto started = std::chrono::steady_clock::now();
  auto second = GameFolderLock::acquire(game, 300ms);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code, "GAME_FOLDER_BUSY");
  EXPECT_EQ(second.error().message, "Другое окно лаунчера работает с этой папкой игры");
  EXPECT_EQ(second.error().detail, game.string());
  EXPECT_TRUE(second.error().retryable);
  EXPECT_TRUE(second.error().recommendation.has_value());
  EXPECT_GE(waited, 300ms);

  // A waiter gets the folder as soon as the holder lets go.
  auto waiting = std::async(std::launch::async, [&] { return GameFolderLock::acquire(game, 10s); });
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(waiting.wait_for(0ms), std::future_status::timeout) << "got the folder while it was held";
  first.reset();
  const auto taken = waiting.get();
  EXPECT_TRUE(taken.has_value());
}

// A refused install or a launch without a game leaves no folder behind: a game folder made for the
// lock alone goes again when it is let go, also while another launcher waits for it.
TEST(GameFolderLock, AFolderMadeForTheLockAloneGoesAgain) {
  test::TempDir dir;
  const auto game = dir / "game";
  {
    auto lock = GameFolderLock::acquire(game, 0ms);
    ASSERT_TRUE(lock.has_value());
  }
  EXPECT_FALSE(fs::exists(game));

  // Filled meanwhile, it stays.
  {
    auto lock = GameFolderLock::acquire(game, 0ms);
    ASSERT_TRUE(lock.has_value());
    test::write_file(game / "mods" / "a.jar", "a");
  }
  EXPECT_TRUE(fs::exists(game / "mods" / "a.jar"));
  // A folder that was there before is never removed.
  fs::remove_all(game / "mods");
  {
    auto lock = GameFolderLock::acquire(game, 0ms);
    ASSERT_TRUE(lock.has_value());
  }
  EXPECT_TRUE(fs::is_regular_file(lock_file(game)));

  // A waiter on the lock file removed under it starts over on a new one, which then keeps a third
  // launcher out.
  fs::remove_all(game);
  auto first = std::make_optional(GameFolderLock::acquire(game, 0ms));
  ASSERT_TRUE(first->has_value());
  auto waiting = std::async(std::launch::async, [&] { return GameFolderLock::acquire(game, 10s); });
  std::this_thread::sleep_for(200ms);
  first.reset();
  const auto second = waiting.get();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(fs::is_regular_file(lock_file(game)));
  const auto third = GameFolderLock::acquire(game, 0ms);
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(third.error().code, "GAME_FOLDER_BUSY");
}

TEST(GameFolderLock, AHolderKilledHardFreesTheFolderAtOnce) {
  test::TempDir dir;
  const auto game = dir / "game";
  fs::create_directories(game / ".launcher");
  // Another process holds the folder, through the lock file's own tool.
  const auto held = dir / "held";
  auto holder = processes::ChildProcess::spawn(
      test::shell("exec flock '" + lock_file(game).string() + "' sh -c 'touch \"" + held.string() + "\"; sleep 60'"));
  ASSERT_TRUE(holder.has_value());
  ASSERT_TRUE(test::eventually([&] { return fs::exists(held); }));
  auto refused = GameFolderLock::acquire(game, 100ms);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "GAME_FOLDER_BUSY");

  ASSERT_TRUE(holder->kill().has_value());
  const auto started = std::chrono::steady_clock::now();
  auto taken = GameFolderLock::acquire(game, 5s);
  EXPECT_TRUE(taken.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

// What stands where the folder or the lock file should be is never followed or waited on.
TEST(GameFolderLock, AnythingButAFileInPlaceOfTheLockIsAnError) {
  test::TempDir dir;
  const auto outside = dir / "outside";
  test::write_file(outside, "not ours");
  const auto elsewhere = dir / "elsewhere";
  struct Case {
    std::string name;
    std::function<void(const fs::path& game)> arrange;
  };
  const std::vector<Case> cases = {
      {"the game folder is a file", [](const fs::path& game) { test::write_file(game, "x"); }},
      {"a link to another file",
       [&](const fs::path& game) {
         fs::create_directories(game / ".launcher");
         fs::create_symlink(outside, lock_file(game));
       }},
      {"a folder", [](const fs::path& game) { fs::create_directories(lock_file(game)); }},
      {"a FIFO",
       [](const fs::path& game) {
         fs::create_directories(game / ".launcher");
         ASSERT_EQ(::mkfifo(lock_file(game).c_str(), 0600), 0);
       }},
      // The journal's reader never follows a link inside ".launcher": an update begun through one
      // could be neither finished nor undone.
      {"\".launcher\" a link to another folder",
       [&](const fs::path& game) {
         fs::create_directories(game);
         fs::create_directories(elsewhere);
         fs::create_symlink(elsewhere, game / ".launcher");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto game = dir / c.name;
    c.arrange(game);
    const auto started = std::chrono::steady_clock::now();
    auto lock = GameFolderLock::acquire(game, 5s);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().code, "IO_ERROR");
    EXPECT_NE(lock.error().detail.value_or("").find(".launcher"), std::string::npos) << "the error names the place";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  }
  EXPECT_EQ(test::read_file(outside), "not ours");
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "a lock file was made through the link";

  // A link in place of ".launcher" is told as such, with what to do about it, not as a link loop.
  const auto linked = dir / "\".launcher\" a link to another folder";
  const auto lock = GameFolderLock::acquire(linked, 0ms);
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().message, "Не удалось заблокировать папку игры");
  EXPECT_EQ(lock.error().detail, (linked / ".launcher").string() +
                                     ": это ссылка, а лаунчер держит свою папку «.launcher» только внутри папки игры");
  EXPECT_EQ(lock.error().recommendation,
            "Замените ссылку «.launcher» обычной папкой: перенесите в папку игры то, на что она указывает, или "
            "удалите ссылку, и лаунчер создаст папку заново.");
}

// ".launcher" swapped again and again between the folder and a link to another folder while the
// lock is taken: each attempt takes the lock in the folder of the game folder, or is refused, and
// no lock file is ever made through the link.
TEST(GameFolderLock, ALauncherFolderSwappedForALinkNeverTakesTheLockElsewhere) {
  test::TempDir dir;
  const auto game = dir / "game";
  const auto elsewhere = dir / "elsewhere";
  fs::create_directories(game / ".launcher");
  fs::create_directories(elsewhere);
  const auto folder = game / ".launcher";
  const auto link = game / ".launcher-link";
  fs::create_directory_symlink(elsewhere, link);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  });
  int taken = 0;
  int refused = 0;
  for (int attempt = 0; attempt < 2000 && fs::is_empty(elsewhere); ++attempt) {
    const auto lock = GameFolderLock::acquire(game, 0ms);
    if (lock) {
      ++taken;
    } else {
      ++refused;
      EXPECT_EQ(lock.error().code, "IO_ERROR") << lock.error().text();
    }
  }
  stop = true;
  swapper.join();
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "a lock file was made through the link after " << taken << " locks, "
                                       << refused << " refusals";
  EXPECT_GT(taken, 0);
}

}  // namespace
}  // namespace kyv::updater
