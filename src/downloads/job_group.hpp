#pragma once
// A bounded group of workers inside the calling operation: the game's library and asset
// downloads and the modpack's mod downloads run through it.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "error/launcher_error.hpp"

namespace kyv::downloads {

inline constexpr std::uint32_t kMaxParallelDownloads = 8;

// The number of downloads that may run at once for a parallel-downloads setting: 0 gives 1,
// anything above the maximum gives the maximum.
[[nodiscard]] std::size_t download_parallelism(std::uint32_t setting);

// Runs jobs 0 to count-1, started in order, at most `parallel` at a time, a new one as soon as a
// running one ends. Every job runs to its end whatever the others answer; the answer is success
// when all succeeded, else the failure of the job that ended first among the failed ones.
// Returns only when every job has ended. `job` is called from several threads at once.
[[nodiscard]] Result<void> run_job_group(std::size_t count, std::size_t parallel,
                                         const std::function<Result<void>(std::size_t index)>& job);

}  // namespace kyv::downloads
