// The game slot with real child processes: a game that ends is logged once, by whoever looks first.
#include "launcher/game_slot.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "../processes/child_helpers.hpp"
#include "temp_dir.hpp"

namespace kyv::launcher {
namespace {

using processes::ChildProcess;

using namespace std::chrono_literals;
using test::shell;

class GameSlotTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::shared_ptr<logging::LauncherLog> log = logging::LauncherLog::create(tmp / "logs").value();
  GameSlot slot;

  // Starts a game and waits until it has ended (without reaping it).
  void store_ended_game(const std::string& script) {
    auto child = ChildProcess::spawn(shell(script));
    ASSERT_TRUE(child.has_value());
    pollfd_ready(child->pidfd());
    slot.lock().store(std::move(*child));
  }

  static void pollfd_ready(int fd) {
    ::pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10'000), 1);
  }

  // The lines after the first `from` in the log (without their time stamp).
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& line : log->recent()) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }
};

TEST_F(GameSlotTest, AnEndedGameIsLoggedOnceWithItsExitStatusAndTheSlotFreed) {
  struct Case {
    std::string script;
    std::string line;
  } cases[] = {
      {"exit 0", "[INFO] Minecraft process finished with exit code Some(0)"},
      {"exit 3", "[ERROR] Minecraft process finished with exit code Some(3)"},
      {"kill -KILL $$", "[ERROR] Minecraft process finished with exit code None"},
  };
  for (const auto& c : cases) {
    store_ended_game(c.script);
    const auto before = lines().size();
    {
      auto lease = slot.lock();
      EXPECT_EQ(lease.check(*log), GameCheck::ended) << c.script;
      EXPECT_FALSE(lease.occupied());
      EXPECT_EQ(lease.check(*log), GameCheck::empty);
    }
    EXPECT_EQ(slot.lock().check(*log), GameCheck::empty);
    const auto after = lines();
    ASSERT_EQ(after.size(), before + 1) << c.script;
    EXPECT_EQ(after.back(), c.line);
  }
}

TEST_F(GameSlotTest, ARunningGameStaysAndIsNotLogged) {
  auto child = ChildProcess::spawn(shell("sleep 30"));
  ASSERT_TRUE(child.has_value());
  auto lease = slot.lock();
  lease.store(std::move(*child));
  EXPECT_EQ(lease.check(*log), GameCheck::running);
  EXPECT_EQ(lease.check(*log), GameCheck::running);
  EXPECT_TRUE(lease.occupied());
  EXPECT_TRUE(log->recent().empty());

  // A stop takes it out of the slot and ends it; nothing is left to log.
  auto game = lease.take();
  ASSERT_TRUE(game.has_value());
  EXPECT_EQ(game->kill().value().signal, SIGKILL);
  EXPECT_EQ(lease.check(*log), GameCheck::empty);
  EXPECT_TRUE(log->recent().empty());
}

TEST_F(GameSlotTest, LooksFromManyThreadsAtOnceLogTheEndExactlyOnce) {
  store_ended_game("exit 7");
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<GameCheck> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = slot.lock().check(*log);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), GameCheck::ended), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), GameCheck::empty), kThreads - 1);
  EXPECT_EQ(lines(), std::vector<std::string>{"[ERROR] Minecraft process finished with exit code Some(7)"});
}

TEST_F(GameSlotTest, AGameReapedBehindTheSlotsBackIsAFailedCheckAndStays) {
  auto child = ChildProcess::spawn(shell("exit 0"));
  ASSERT_TRUE(child.has_value());
  // Someone else reaps the child by its pid: the slot's own look can no longer learn its end.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child->pid()), &info, WEXITED), 0);
  auto lease = slot.lock();
  lease.store(std::move(*child));
  EXPECT_EQ(lease.check(*log), GameCheck::unknown);
  EXPECT_TRUE(lease.occupied());
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].rfind("[ERROR] Unable to inspect Minecraft process: ", 0), 0u) << lines()[0];
  EXPECT_NE(lines()[0].find("os error"), std::string::npos) << lines()[0];
}

}  // namespace
}  // namespace kyv::launcher
