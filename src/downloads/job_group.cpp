/*
 * Runs count indexed jobs on up to parallel threads, the calling thread among them. Workers take
 * indices from one shared atomic counter, so each index runs exactly once and a failure does not
 * stop the other jobs. Only the first failure recorded is returned.
 */
#include "downloads/job_group.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kyv::downloads {

std::size_t download_parallelism(std::uint32_t setting) {
  // 0 becomes 1; anything above kMaxParallelDownloads becomes that limit.
  return std::clamp<std::uint32_t>(setting, 1, kMaxParallelDownloads);
}

Result<void> run_job_group(std::size_t count, std::size_t parallel,
                           const std::function<Result<void>(std::size_t index)>& job) {
  std::atomic<std::size_t> next{0};
  std::mutex first_failure_mutex;
  std::optional<LauncherError> first_failure;

  auto work = [&] {
    for (std::size_t index = next++; index < count; index = next++) {
      auto done = job(index);
      if (!done) {
        const std::lock_guard lock(first_failure_mutex);
        // First in time, not the lowest index; later failures are dropped.
        if (!first_failure) first_failure = std::move(done.error());
      }
    }
  };

  // Never more threads than jobs: count 3 with parallel 8 gives 3. With count 0 the single worker
  // finds nothing to do.
  const std::size_t workers = std::min(std::max<std::size_t>(parallel, 1), count);
  if (workers <= 1) {
    work();
  } else {
    // The calling thread is one of the workers.
    std::vector<std::jthread> helpers;
    helpers.reserve(workers - 1);
    for (std::size_t i = 1; i < workers; ++i) helpers.emplace_back(work);
    work();
  }  // helpers join here
  if (first_failure) return fail(std::move(*first_failure));
  return {};
}

}  // namespace kyv::downloads
