#include "lib/progress.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace kyv::lib {
namespace {

using namespace std::chrono;
using models::InstallState;

// A monotonic clock that moves only when the test says so.
class ManualClock {
 public:
  [[nodiscard]] MonotonicClock function() const {
    return [now = now_] { return *now; };
  }
  void advance(steady_clock::duration d) { *now_ += d; }

 private:
  std::shared_ptr<steady_clock::time_point> now_ = std::make_shared<steady_clock::time_point>(seconds(1000));
};

ProgressTarget fresh_target() {
  return {std::make_shared<Guarded<InstallState>>(InstallState::idle()),
          std::make_shared<std::atomic<std::uint64_t>>(0)};
}

// Holds the read lock of the progress record on another thread, as a page poll copying it does.
class ReaderHold {
 public:
  explicit ReaderHold(const ProgressTarget& target) {
    auto held = held_.get_future();
    thread_ = std::thread([install = target.install, release = release_.get_future().share(), this]() mutable {
      install->read([&](const InstallState&) {
        held_.set_value();
        release.wait();
      });
    });
    held.wait();
  }
  ~ReaderHold() { release(); }
  void release() {
    if (!thread_.joinable()) return;
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> held_;
  std::promise<void> release_;
  std::thread thread_;
};

class ProgressTest : public ::testing::Test {
 protected:
  ManualClock clock;
  ProgressTarget target = fresh_target();
  models::ProgressCallback progress = make_progress_callback(target, clock.function());

  [[nodiscard]] InstallState shown() const { return target.install->copy(); }
};

TEST_F(ProgressTest, FirstSampleIsTakenRawAndLaterOnesAreSmoothed) {
  set_install_stage(target, "Загрузка", 10'000'000, true);
  clock.advance(250ms);
  progress(500'000, "client.jar");
  EXPECT_EQ(shown().speed_bytes_per_second, 2'000'000u);  // 500 000 bytes in 0.25 s, not a blend with 0

  // Stored 2 000 000, next sample 1 000 000 (1 000 000 bytes in 1 s): 0.35 × 1e6 + 0.65 × 2e6.
  clock.advance(1s);
  progress(1'000'000, "client.jar");
  EXPECT_EQ(shown().speed_bytes_per_second, 1'650'000u);
  EXPECT_EQ(shown().completed_bytes, 1'500'000u);
}

TEST_F(ProgressTest, BlendOfStoredThousandAndSampleTwoThousandIs1350) {
  set_install_stage(target, "Загрузка", 0, true);
  clock.advance(1s);
  progress(1000, "a");
  ASSERT_EQ(shown().speed_bytes_per_second, 1000u);
  clock.advance(1s);
  progress(2000, "a");
  EXPECT_EQ(shown().speed_bytes_per_second, 1350u);
}

TEST_F(ProgressTest, UpdatesWithinTheSampleIntervalKeepTheSpeedButMoveCountsAndRemainingTime) {
  set_install_stage(target, "Загрузка", 10'000, true);
  clock.advance(1s);
  progress(1000, "a");
  ASSERT_EQ(shown().speed_bytes_per_second, 1000u);
  ASSERT_EQ(shown().eta_seconds, 9u);

  clock.advance(199ms);
  progress(4000, "a");  // would be a very different rate if sampled
  EXPECT_EQ(shown().speed_bytes_per_second, 1000u);
  EXPECT_EQ(shown().completed_bytes, 5000u);
  EXPECT_EQ(shown().eta_seconds, 5u);

  // At 200 ms after the last sample a sample is due again: 4000 bytes over 0.2 s blended in.
  clock.advance(1ms);
  progress(0, "a");
  EXPECT_EQ(shown().speed_bytes_per_second, 7650u);  // 0.35 × 20 000 + 0.65 × 1000
}

TEST_F(ProgressTest, SpeedIsRoundedHalfAwayFromZero) {
  struct Case {
    std::uint64_t bytes;
    milliseconds elapsed;
    std::uint64_t speed;
    std::optional<std::uint64_t> eta;  // with a total of 1 000 000 bytes
  };
  const Case cases[] = {
      {1, 2000ms, 1, 999'999},  // 0.5 → 1
      {49, 100'000ms, 0, {}},   // 0.49 → 0, and no speed means no remaining time
      {5, 2000ms, 3, 333'332},  // 2.5 → 3, not to even
      {7, 2000ms, 4, 249'999},  // 3.5 → 4
      {3, 4000ms, 1, 999'997},  // 0.75 → 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes in " << c.elapsed.count() << " ms");
    ManualClock local;
    auto target_here = fresh_target();
    auto callback = make_progress_callback(target_here, local.function());
    set_install_stage(target_here, "Загрузка", 1'000'000, true);
    local.advance(c.elapsed);
    callback(c.bytes, "f");
    const auto state = target_here.install->copy();
    EXPECT_EQ(state.speed_bytes_per_second, c.speed);
    EXPECT_EQ(state.eta_seconds, c.eta);
  }
}

TEST_F(ProgressTest, RemainingTimeIsRoundedUpAndAbsentWithoutTotalOrBytesLeft) {
  struct Case {
    std::uint64_t total;
    std::uint64_t done;  // in one second, so the speed equals it
    std::optional<std::uint64_t> eta;
  };
  const Case cases[] = {
      {2001, 1000, 2},   // 1001 bytes left at 1000 B/s
      {2000, 1000, 1},   // exactly one second
      {1001, 1000, 1},   // one byte left still takes a whole second
      {0, 1000, {}},     // total unknown
      {1000, 1000, {}},  // done
      {500, 1000, {}},   // past the total
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "total " << c.total << " done " << c.done);
    ManualClock local;
    auto target_here = fresh_target();
    auto callback = make_progress_callback(target_here, local.function());
    set_install_stage(target_here, "Загрузка", c.total, true);
    local.advance(1s);
    callback(c.done, "f");
    EXPECT_EQ(target_here.install->copy().eta_seconds, c.eta);
  }
}

TEST_F(ProgressTest, CurrentFileLosesEveryTrailingPartSuffix) {
  const std::pair<std::string, std::string> cases[] = {
      {"sodium-0.6.0.jar.part", "sodium-0.6.0.jar"},
      {"sodium-0.6.0.jar.part.part", "sodium-0.6.0.jar"},
      {"sodium-0.6.0.jar", "sodium-0.6.0.jar"},
      {".part", ""},
      {"", ""},
      {"notes.partial", "notes.partial"},
      {"a.part.jar", "a.part.jar"},
      {"Загрузка модификаций", "Загрузка модификаций"},
  };
  set_install_stage(target, "Загрузка", 0, true);
  for (const auto& [label, file] : cases) {
    SCOPED_TRACE(label);
    progress(1, label);
    EXPECT_EQ(shown().current_file, file);
  }
}

TEST_F(ProgressTest, FirstUpdateAfterANewStageRestartsTheMeter) {
  set_install_stage(target, "Первый", 100'000, true);
  clock.advance(1s);
  progress(5000, "a");
  ASSERT_EQ(shown().speed_bytes_per_second, 5000u);

  set_install_stage(target, "Второй", 100'000, true);
  clock.advance(1s);
  progress(100, "b");  // counter 100, below the meter's last sample of 5000
  EXPECT_EQ(shown().speed_bytes_per_second, 0u);
  EXPECT_EQ(shown().eta_seconds, std::nullopt);
  EXPECT_EQ(shown().completed_bytes, 100u);

  // The next sample after the restart is raw again: 400 bytes in 1 s.
  clock.advance(1s);
  progress(400, "b");
  EXPECT_EQ(shown().speed_bytes_per_second, 400u);
}

TEST_F(ProgressTest, EachCallbackMetersOnItsOwn) {
  set_install_stage(target, "Загрузка", 0, true);
  auto other = make_progress_callback(target, clock.function());
  clock.advance(1s);
  progress(1000, "a");
  EXPECT_EQ(shown().speed_bytes_per_second, 1000u);
  other(1000, "b");  // its meter started at the same instant and sees the shared counter: 2000 in 1 s
  EXPECT_EQ(shown().speed_bytes_per_second, 2000u);
}

TEST_F(ProgressTest, UpdatesMadeWhileAReaderHoldsTheLockAreSkippedButTheirBytesCount) {
  set_install_stage(target, "Загрузка", 1000, true);
  progress(100, "a.jar");
  const auto before = shown();
  {
    ReaderHold hold(target);
    progress(200, "b.jar.part");  // must return without waiting
    set_total_bytes(target, 5000);
    set_minecraft_stage(target, "загрузка клиента", 7000);
  }
  EXPECT_EQ(shown(), before);
  // The skipped setters still reset the counter; bytes added after them show in full.
  EXPECT_EQ(target.transferred->load(), 0u);

  progress(300, "c.jar");
  EXPECT_EQ(shown().completed_bytes, 300u);
  EXPECT_EQ(shown().current_file, "c.jar");

  // Without a reset in between, the next update that gets the lock shows every byte added.
  {
    ReaderHold hold(target);
    progress(50, "c.jar");
  }
  progress(25, "c.jar");
  EXPECT_EQ(shown().completed_bytes, 375u);
}

TEST_F(ProgressTest, StageStartWaitsForTheLockInsteadOfSkipping) {
  progress(777, "a");
  std::thread stage_thread;
  {
    ReaderHold hold(target);
    stage_thread = std::thread([this] { set_install_stage(target, "Проверка файлов", 0, true); });
    // The counter is reset before the lock is requested; once it reads 0 the writer is waiting.
    while (target.transferred->load() != 0) std::this_thread::yield();
    EXPECT_EQ(shown().stage, models::kIdleStage);
  }
  stage_thread.join();
  EXPECT_EQ(shown().stage, "Проверка файлов");
}

TEST_F(ProgressTest, StageStartSetsEveryFieldAndTheFlagDecidesTheCurrentFile) {
  set_install_stage(target, "Подготовка профиля", 4096, true);
  clock.advance(1s);
  progress(1024, "mod.jar.part");
  ASSERT_EQ(shown().current_file, "mod.jar");

  set_install_stage(target, "Установка завершена", 4096, false);
  InstallState closing = shown();
  EXPECT_EQ(closing.stage, "Установка завершена");
  EXPECT_EQ(closing.current_file, "mod.jar");  // a closing stage keeps it
  EXPECT_EQ(closing.completed_bytes, 0u);
  EXPECT_EQ(closing.total_bytes, 4096u);
  EXPECT_EQ(closing.speed_bytes_per_second, 0u);
  EXPECT_EQ(closing.eta_seconds, std::nullopt);
  EXPECT_FALSE(closing.active);
  EXPECT_FALSE(closing.cancellable);
  EXPECT_EQ(target.transferred->load(), 0u);

  set_install_stage(target, "Проверка файлов", 0, true);
  EXPECT_EQ(shown().current_file, std::nullopt);  // an active one clears it
  EXPECT_TRUE(shown().active);
  EXPECT_TRUE(shown().cancellable);
}

TEST_F(ProgressTest, MinecraftSubStageSetsAnActiveStageUnderTheFixedPrefix) {
  set_install_stage(target, "Установка Minecraft 1.21.1", 0, true);
  progress(10, "client.jar");
  set_minecraft_stage(target, "загрузка клиента", 26'000'000);
  const auto state = shown();
  EXPECT_EQ(state.stage, "Minecraft 1.21.1 — загрузка клиента");
  EXPECT_EQ(state.total_bytes, 26'000'000u);
  EXPECT_EQ(state.completed_bytes, 0u);
  EXPECT_EQ(state.current_file, std::nullopt);
  EXPECT_TRUE(state.active);
  EXPECT_TRUE(state.cancellable);
  EXPECT_EQ(target.transferred->load(), 0u);
}

TEST_F(ProgressTest, TotalBytesSetterChangesOnlyTotalAndCount) {
  set_install_stage(target, "Загрузка модификаций", 0, true);
  clock.advance(1s);
  progress(1000, "a.jar");
  auto before = shown();
  set_total_bytes(target, 123'456);
  auto after = shown();
  EXPECT_EQ(after.total_bytes, 123'456u);
  EXPECT_EQ(after.completed_bytes, 0u);
  EXPECT_EQ(target.transferred->load(), 0u);
  after.total_bytes = before.total_bytes;
  after.completed_bytes = before.completed_bytes;
  EXPECT_EQ(after, before);  // stage, speed, remaining time, file and flags untouched
}

}  // namespace
}  // namespace kyv::lib
