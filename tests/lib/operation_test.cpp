/*
 * Tests run_operation, which runs a body given an Operation on the shared app state and then shows
 * a closing stage for the operation's kind. Inside the body, op.begin sets the total bytes, and
 * download() passes the operation's progress callback and cancel check to a real download from the
 * fake server. The tests check four things: a cancel pressed before a run is cleared, a cancel
 * pressed during a run stops the next download, a second run waits until the first has closed its
 * stage, and a body that throws still closes its stage.
 */
#include "lib/operation.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "downloads/digest.hpp"
#include "downloads/download_errors.hpp"
#include "downloads/download_file.hpp"
#include "lib/app_state.hpp"
#include "lib/operation_commands.hpp"
#include "security/host_lists.hpp"
#include "started_state.hpp"
#include "temp_dir.hpp"
#include "test_client.hpp"
#include "test_error.hpp"

namespace kyv::lib {
namespace {

using namespace std::chrono_literals;

// Hashes the bytes the fake serves, so that download() expects exactly that content and its hash
// check passes.
std::string sha1_of(std::string_view bytes) {
  downloads::HashState state(downloads::HashKind::sha1);
  state.update(bytes);
  return std::move(state).finish();
}

class OperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto options = test::start_options(tmp.path(), fake);
    auto started = init_app_state(options);
    ASSERT_TRUE(started.has_value()) << started.error().message;
    state = std::move(*started);
    // "jar bytes" is 9 bytes long, which matches the expected_size of 9 that download() passes.
    fake.serve("/v1/objects/a.jar", "jar bytes");
  }

  // One real download through the state's client, as an operation's step makes it.
  Result<void> download(Operation& op, const std::string& name) {
    // The download's result is what the body returns, so a cancel seen through op.cancel_check()
    // becomes the operation's failure. Each test uses its own target name, so one download does
    // not find another's file.
    return downloads::download_file(state->downloader,
                                    {.url = "https://piston-data.mojang.com/v1/objects/a.jar",
                                     .target = tmp / name,
                                     .expected_hash = downloads::ExpectedHash::sha1(sha1_of("jar bytes")),
                                     .expected_size = 9,
                                     .allowed_hosts = security::MOJANG_HOSTS,
                                     .progress = op.progress(),
                                     .cancelled = op.cancel_check()});
  }

  // Returns a snapshot copy, so the tests compare values and do not keep a view of the guarded
  // state.
  models::InstallState shown() const { return state->install->copy(); }

  // Lines as "<time> [LEVEL] message".
  std::vector<std::string> log_lines() const { return state->log->recent(); }

  test::TempDir tmp;
  test::HttpsFake fake;
  std::shared_ptr<AppState> state;
};

// The cancel flag is already true before the run starts, yet op.cancelled() is false inside the
// body. So run_operation clears the flag when it starts, and the download completes.
TEST_F(OperationTest, ACancelPressedWhileIdleDoesNotCancelTheNextOperation) {
  ASSERT_TRUE(cancel_install_command(*state));
  ASSERT_TRUE(state->cancel->load());
  const auto done = run_operation(*state, OperationKind::kVerifyProfile, [&](Operation& op) -> Result<void> {
    EXPECT_FALSE(op.cancelled());
    op.begin(0);
    return download(op, "a.jar");
  });
  EXPECT_TRUE(done.has_value()) << done.error().code;
  EXPECT_EQ(shown().stage, "Проверка завершена");
  EXPECT_FALSE(shown().active);
}

// The cancel is pressed after op.begin(1234), so op.cancelled() turns true at once and the
// download returns the cancelled error. The failure stage keeps the total of 1234 from begin, and
// one ERROR line carries download_cancelled's message.
TEST_F(OperationTest, ACancelDuringAnOperationEndsItAtItsNextDownloadWithTheFailureStage) {
  const auto done = run_operation(*state, OperationKind::kInstallProfile, [&](Operation& op) -> Result<void> {
    op.begin(1234);
    EXPECT_TRUE(shown().active);
    EXPECT_TRUE(shown().cancellable);
    EXPECT_TRUE(cancel_install_command(*state));
    EXPECT_TRUE(op.cancelled());
    return download(op, "b.jar");
  });
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(outcome_of(done), OperationOutcome::kCancelled);
  EXPECT_EQ(shown().stage, "Ошибка установки");
  EXPECT_EQ(shown().total_bytes, 1234u);
  EXPECT_FALSE(shown().active);
  EXPECT_TRUE(log_lines().back().ends_with("[ERROR] Installation failed: " + downloads::download_cancelled().message));
}

// The first run blocks inside its body until it is released. The cancel is pressed while it is
// still running, so the first run ends cancelled and the second run clears the flag before its own
// download.
TEST_F(OperationTest, TwoOperationsQueueOnTheMutexAndTheSecondClearsACancelMadeMeanwhile) {
  std::promise<void> first_running;
  std::promise<void> release_first;
  auto release = release_first.get_future().share();
  std::atomic<bool> second_started{false};
  std::optional<models::InstallState> seen_by_second;

  std::thread first([&] {
    const auto done = run_operation(*state, OperationKind::kUpdateModpack, [&](Operation& op) -> Result<void> {
      op.begin(0);
      first_running.set_value();
      release.wait();
      return download(op, "first.jar");
    });
    EXPECT_EQ(outcome_of(done), OperationOutcome::kCancelled);
  });
  // Waits until the first body is running, so the second run is started only after the first holds
  // the lock.
  first_running.get_future().wait();

  std::thread second([&] {
    const auto done = run_operation(*state, OperationKind::kVerifyProfile, [&](Operation& op) -> Result<void> {
      second_started = true;
      seen_by_second = shown();
      EXPECT_FALSE(op.cancelled());
      op.begin(0);
      return download(op, "second.jar");
    });
    EXPECT_TRUE(done.has_value());
  });
  // After 100 ms the second body has still not run. The sleep only gives the second thread time to
  // reach run_operation, so this check cannot tell a slow start from waiting.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(second_started.load());  // waiting, not refused
  // Happens before the release, so the first download sees the cancel.
  ASSERT_TRUE(cancel_install_command(*state));
  release_first.set_value();
  first.join();
  second.join();

  ASSERT_TRUE(seen_by_second.has_value());
  // The first had closed its stage before the second began.
  EXPECT_EQ(seen_by_second->stage, "Ошибка обновления");
  EXPECT_FALSE(seen_by_second->active);
  EXPECT_EQ(shown().stage, "Проверка завершена");
}

TEST_F(OperationTest, EveryKindClosesExactlyOnceWithItsOwnStage) {
  struct Case {
    OperationKind kind;
    bool succeed;
    const char* closing;  // null: the kind shows no stage of its own
  };
  const Case cases[] = {
      {OperationKind::kInstallProfile, true, "Установка завершена"},
      {OperationKind::kInstallProfile, false, "Ошибка установки"},
      {OperationKind::kVerifyProfile, true, "Проверка завершена"},
      {OperationKind::kVerifyProfile, false, "Ошибка проверки"},
      {OperationKind::kUpdateModpack, true, "Сборка обновлена"},
      {OperationKind::kUpdateModpack, false, "Ошибка обновления"},
      {OperationKind::kLaunchGame, false, nullptr},
      {OperationKind::kModChange, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " " << c.succeed);
    // Resets the stage before each case. A kind that has no closing stage of its own, where
    // closing is null, then leaves "before" showing.
    set_install_stage(*state, "before", 7, false);
    const auto lines_before = log_lines().size();
    const auto done = run_operation(*state, c.kind, [&](Operation& op) -> Result<void> {
      op.begin(7);
      if (c.succeed) return {};
      return fail(test_error("SOME_FAILURE", "Что-то сломалось"));
    });
    EXPECT_EQ(done.has_value(), c.succeed);
    EXPECT_EQ(shown().stage, c.closing ? c.closing : "before");
    EXPECT_FALSE(shown().active);
    // Only a failed install adds a log line. Every other kind and outcome leaves the line count
    // unchanged.
    const bool logs = c.kind == OperationKind::kInstallProfile && !c.succeed;
    EXPECT_EQ(log_lines().size(), lines_before + (logs ? 1 : 0));
    if (logs) {
      EXPECT_TRUE(log_lines().back().ends_with("[ERROR] Installation failed: Что-то сломалось"));
    }
  }
}

TEST_F(OperationTest, ABodyThatThrowsStillClosesItsStageAndFreesTheMutex) {
  EXPECT_THROW((void)run_operation(*state, OperationKind::kVerifyProfile,
                                   [&](Operation& op) -> Result<void> {
                                     op.begin(0);
                                     throw std::runtime_error("boom");
                                   }),
               std::runtime_error);
  EXPECT_EQ(shown().stage, "Ошибка проверки");
  EXPECT_FALSE(shown().active);
  // Completes instead of blocking, which shows the throwing run released the operation lock.
  EXPECT_TRUE(run_operation(*state, OperationKind::kModChange, [](Operation&) -> Result<void> { return {}; }));
}

}  // namespace
}  // namespace kyv::lib
