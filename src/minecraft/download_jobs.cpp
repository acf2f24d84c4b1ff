#include "minecraft/download_jobs.hpp"

#include "downloads/download_file.hpp"
#include "downloads/job_group.hpp"
#include "minecraft/earlier_install.hpp"
#include "security/host_lists.hpp"

namespace kyv::minecraft {
namespace {

Result<void> credit_found(const DownloadJob& job, const models::CancelCheck& cancelled,
                          const models::ProgressCallback& progress) {
  return downloads::credit_in_place(job.url, security::MOJANG_HOSTS, job.destination, job.size.value_or(0), progress,
                                    cancelled);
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
  return downloads::run_job_group(jobs.size(), parallel, [&](std::size_t index) {
    return download_publisher_file(downloader, jobs[index], cancelled, progress, checks);
  });
}

Result<void> run_download_jobs(const downloads::Downloader& downloader, std::size_t count, const JobSource& job,
                               std::size_t parallel, const models::CancelCheck& cancelled,
                               const models::ProgressCallback& progress, const JobChecks& checks,
                               std::span<const char> found) {
  return downloads::run_job_group(count, parallel, [&](std::size_t index) {
    const auto made = job(index);
    if (index < found.size() && found[index] != 0 && made.size) return credit_found(made, cancelled, progress);
    return download_publisher_file(downloader, made, cancelled, progress, checks);
  });
}

}  // namespace kyv::minecraft
