#include "minecraft/download_jobs.hpp"

#include "downloads/download_file.hpp"
#include "downloads/job_group.hpp"
#include "security/host_lists.hpp"

namespace kyv::minecraft {

Result<void> download_publisher_file(const downloads::Downloader& downloader, const DownloadJob& job,
                                     const models::CancelCheck& cancelled, const models::ProgressCallback& progress,
                                     downloads::DigestCache* digests) {
  downloads::FileDownload download;
  download.url = job.url;
  download.target = job.destination;
  download.expected_hash = downloads::ExpectedHash::sha1(job.sha1);
  download.expected_size = job.size;
  download.allowed_hosts = security::MOJANG_HOSTS;
  download.progress = progress;
  download.digests = digests;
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
                               const models::ProgressCallback& progress, downloads::DigestCache* digests) {
  return run_download_jobs(
      downloader, jobs.size(), [&](std::size_t index) { return jobs[index]; }, parallel, cancelled, progress, digests);
}

Result<void> run_download_jobs(const downloads::Downloader& downloader, std::size_t count, const JobSource& job,
                               std::size_t parallel, const models::CancelCheck& cancelled,
                               const models::ProgressCallback& progress, downloads::DigestCache* digests) {
  // The client, the cancel check and the progress callback are safe to share between the workers.
  return downloads::run_job_group(count, parallel, [&](std::size_t index) {
    return download_publisher_file(downloader, job(index), cancelled, progress, digests);
  });
}

}  // namespace kyv::minecraft
