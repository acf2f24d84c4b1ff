#include "minecraft/download_jobs.hpp"

#include <optional>
#include <vector>

#include "common/files.hpp"
#include "downloads/download_file.hpp"
#include "downloads/job_group.hpp"
#include "minecraft/earlier_install.hpp"
#include "security/host_lists.hpp"

namespace kyv::minecraft {
namespace {

// A job the look at an earlier installation found in place, its address checked there.
Result<void> credit_found(const DownloadJob& job, const models::CancelCheck& cancelled,
                          const models::ProgressCallback& progress) {
  return downloads::credit_checked_in_place(common::file_name_or(job.destination, "file"), job.size.value_or(0),
                                            progress, cancelled);
}

// Jobs found in place are credited at once on the calling thread, as crediting reads and fetches
// nothing; only the rest take workers, none at all when every file is in place. `credit(i)`
// answers none for a job that is not found in place.
template <class Credit, class Run>
Result<void> credit_then_run(std::size_t count, std::size_t parallel, const Credit& credit, const Run& run) {
  std::vector<std::size_t> rest;
  std::optional<LauncherError> first_failure;
  for (std::size_t i = 0; i < count; ++i) {
    auto credited = credit(i);
    if (!credited) {
      rest.push_back(i);
    } else if (!*credited && !first_failure) {
      first_failure = std::move(credited->error());
    }
  }
  auto done = downloads::run_job_group(rest.size(), parallel, [&](std::size_t k) { return run(rest[k]); });
  if (first_failure) return fail(std::move(*first_failure));
  return done;
}

}  // namespace

Result<void> download_publisher_file(const downloads::Downloader& downloader, const DownloadJob& job,
                                     const models::CancelCheck& cancelled, const models::ProgressCallback& progress,
                                     const JobChecks& checks) {
  if (job.size && checks.earlier != nullptr && checks.earlier->in_place(job)) {
    return credit_found(job, cancelled, progress);
  }
  downloads::FileDownload download;
  download.url = job.url;
  download.target = job.destination;
  download.expected_hash = downloads::ExpectedHash::sha1(job.sha1);
  download.expected_size = job.size;
  download.allowed_hosts = security::MOJANG_HOSTS;
  download.progress = progress;
  download.digests = checks.digests;
  download.cancelled = cancelled;
  return downloads::download_file(downloader, download);
}

std::uint64_t total_size(std::span<const DownloadJob> jobs) {
  std::uint64_t total = 0;
  for (const auto& job : jobs) total += job.size.value_or(0);
  return total;
}

Result<void> run_download_jobs(const downloads::Downloader& downloader, std::span<const DownloadJob> jobs,
                               std::size_t parallel, const models::CancelCheck& cancelled,
                               const models::ProgressCallback& progress, const JobChecks& checks) {
  // The client, the cancel check, the progress callback and the checks are safe to share between
  // the workers.
  return credit_then_run(
      jobs.size(), parallel,
      [&](std::size_t index) -> std::optional<Result<void>> {
        const auto& job = jobs[index];
        if (!job.size || checks.earlier == nullptr || !checks.earlier->in_place(job)) return std::nullopt;
        return credit_found(job, cancelled, progress);
      },
      [&](std::size_t index) { return download_publisher_file(downloader, jobs[index], cancelled, progress, checks); });
}

Result<void> run_download_jobs(const downloads::Downloader& downloader, std::size_t count, const JobSource& job,
                               std::size_t parallel, const models::CancelCheck& cancelled,
                               const models::ProgressCallback& progress, const JobChecks& checks,
                               std::span<const char> found, const JobCredit& credit) {
  return credit_then_run(
      count, parallel,
      [&](std::size_t index) -> std::optional<Result<void>> {
        if (index >= found.size() || found[index] == 0 || !credit) return std::nullopt;
        return credit(index);
      },
      [&](std::size_t index) { return download_publisher_file(downloader, job(index), cancelled, progress, checks); });
}

}  // namespace kyv::minecraft
