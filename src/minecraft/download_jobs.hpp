#pragma once
// Verified downloads of the game publisher's files: one job per destination, run in a bounded
// group.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "downloads/digest_cache.hpp"
#include "downloads/downloader.hpp"
#include "error/launcher_error.hpp"
#include "models/operation_context.hpp"

namespace kyv::minecraft {

struct DownloadJob {
  std::string url;
  std::string sha1;
  std::optional<std::uint64_t> size;
  std::filesystem::path destination;

  friend bool operator==(const DownloadJob&, const DownloadJob&) = default;
};

class EarlierInstall;

// How a file already in place is checked: through the digests of verified files when given, and
// taken as found when the look at an earlier installation found it in place for the same job.
struct JobChecks {
  downloads::DigestCache* digests = nullptr;
  EarlierInstall* earlier = nullptr;
};

// One verified download from the publisher's hosts (SHA-1, and the size when known); it stops
// when `cancelled` says so.
[[nodiscard]] Result<void> download_publisher_file(const downloads::Downloader& downloader, const DownloadJob& job,
                                                   const models::CancelCheck& cancelled,
                                                   const models::ProgressCallback& progress = {},
                                                   const JobChecks& checks = {});

// The jobs' sizes added up.
[[nodiscard]] std::uint64_t total_size(std::span<const DownloadJob> jobs);

// Every job downloaded, at most `parallel` at a time, each to its end; the first failure in
// order of ending is the answer.
[[nodiscard]] Result<void> run_download_jobs(const downloads::Downloader& downloader, std::span<const DownloadJob> jobs,
                                             std::size_t parallel, const models::CancelCheck& cancelled,
                                             const models::ProgressCallback& progress, const JobChecks& checks = {});

// The same for `count` jobs made one at a time as they start, for a list kept compact by its owner.
// A job whose flag in `found` is set was found in place (see EarlierInstall::AssetPlan) and is
// only credited, by `credit`, which makes no job.
using JobSource = std::function<DownloadJob(std::size_t index)>;
using JobCredit = std::function<Result<void>(std::size_t index)>;
[[nodiscard]] Result<void> run_download_jobs(const downloads::Downloader& downloader, std::size_t count,
                                             const JobSource& job, std::size_t parallel,
                                             const models::CancelCheck& cancelled,
                                             const models::ProgressCallback& progress, const JobChecks& checks = {},
                                             std::span<const char> found = {}, const JobCredit& credit = {});

}  // namespace kyv::minecraft
