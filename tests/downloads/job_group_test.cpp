/*
 * Tests the job group runner: how the parallelism setting becomes a worker count, that every job
 * runs even after another has failed, with the first failure to end as the result, and that each
 * index runs once with no more jobs at a time than the limit.
 */
#include "downloads/job_group.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>
#include "test_error.hpp"

namespace kyv::downloads {
namespace {

using namespace std::chrono_literals;

TEST(JobGroup, ParallelismFromTheSetting) {
  // Clamped to 1 through 8: 0 gives 1, 12 and UINT32_MAX give 8.
  const std::pair<std::uint32_t, std::size_t> cases[] = {{0, 1}, {1, 1}, {3, 3}, {8, 8}, {12, 8}, {UINT32_MAX, 8}};
  for (const auto& [setting, expected] : cases) {
    SCOPED_TRACE(setting);
    EXPECT_EQ(download_parallelism(setting), expected);
  }
}

TEST(JobGroup, FirstFailureToEndWinsAndEveryJobRuns) {
  // Job 1 fails late, job 3 fails early: the early one is the answer, and every job still ends.
  std::vector<std::atomic<bool>> ended(6);
  // Three at a time over six jobs; job 1's 300 ms sleep makes job 3's failure end first.
  const auto result = run_job_group(ended.size(), 3, [&](std::size_t index) -> Result<void> {
    if (index == 1) std::this_thread::sleep_for(300ms);
    ended[index] = true;
    if (index == 1) return fail(test_error("LATE", "late"));
    if (index == 3) return fail(test_error("EARLY", "early"));
    return {};
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "EARLY");
  for (std::size_t i = 0; i < ended.size(); ++i) EXPECT_TRUE(ended[i]) << i;
}

TEST(JobGroup, RunsEachJobOnceWithinTheLimit) {
  std::mutex mutex;
  std::vector<std::size_t> started;
  std::atomic<int> running{0};
  int most = 0;
  const auto result = run_job_group(20, 4, [&](std::size_t index) -> Result<void> {
    {
      const std::lock_guard lock(mutex);
      started.push_back(index);
      most = std::max(most, ++running);
    }
    std::this_thread::sleep_for(5ms);
    --running;
    return {};
  });
  ASSERT_TRUE(result);
  EXPECT_LE(most, 4);
  // Each job once.
  std::sort(started.begin(), started.end());
  ASSERT_EQ(started.size(), 20u);
  for (std::size_t i = 0; i < started.size(); ++i) EXPECT_EQ(started[i], i);
  // Zero jobs call nothing, so the group succeeds though every job would fail.
  EXPECT_TRUE(run_job_group(0, 8, [](std::size_t) -> Result<void> { return fail(test_error("X", "x")); }));
}

}  // namespace
}  // namespace kyv::downloads
