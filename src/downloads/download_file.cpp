#include "downloads/download_file.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "common/files.hpp"
#include "common/unique_fd.hpp"
#include "downloads/download_errors.hpp"
#include "downloads/file_check.hpp"
#include "security/https_url.hpp"

namespace kyv::downloads {
namespace {

bool cancel_asked(const FileDownload& download) { return download.cancelled && download.cancelled(); }

// The target's file name when it is an ordinary UTF-8 name, else the fallback.
// Hands the caller only the growth of the highest running total any attempt reached, so bytes
// fetched again after a restart are not counted twice.
class ProgressForwarder {
 public:
  ProgressForwarder(const models::ProgressCallback& callback, std::string name)
      : callback_(callback), name_(std::move(name)) {}

  void running_total(std::uint64_t total) {
    if (!callback_ || total <= highest_) return;
    const std::uint64_t delta = total - highest_;
    highest_ = total;
    callback_(delta, name_);
  }

 private:
  const models::ProgressCallback& callback_;
  std::string name_;
  std::uint64_t highest_ = 0;
};

// Receives one attempt's answer into the partial file, digesting it on the way.
class PartFileSink : public ResponseSink {
 public:
  PartFileSink(const FileDownload& download, const std::filesystem::path& part, std::uint64_t partial_length,
               ProgressForwarder& progress)
      : download_(download),
        part_(part),
        partial_length_(partial_length),
        progress_(progress),
        hash_(download.expected_hash.kind) {}

  std::optional<LauncherError> error;
  // The server cannot serve the rest of the partial file: it has to start over.
  bool range_refused = false;

  bool on_head(const Response& head) override {
    if (!head.success()) {
      if (partial_length_ > 0 && head.status == 416) {
        range_refused = true;
      } else {
        error = http_error(download_.url, head);
      }
      return false;
    }
    const bool resuming = partial_length_ > 0 && head.status == 206;
    if (resuming) {
      auto fed = feed_file(part_, hash_, "прочитать частичную загрузку", "проверить частичную загрузку");
      if (!fed) {
        error = std::move(fed.error());
        return false;
      }
      total_ = *fed;
    }
    const int mode = O_WRONLY | O_CREAT | O_CLOEXEC | (resuming ? O_APPEND : O_TRUNC);
    file_ = common::UniqueFd(::open(part_.c_str(), mode, 0666));
    if (!file_.valid()) {
      error = error::io_error("открыть временный файл", std::error_code(errno, std::system_category()));
      return false;
    }
    return true;
  }

  bool on_data(std::string_view piece) override {
    if (cancel_asked(download_)) {
      error = download_cancelled();
      return false;
    }
    if (auto ec = write_all(piece)) {
      error = error::io_error("записать загруженный файл", ec);
      return false;
    }
    hash_.update(piece);
    total_ += piece.size();
    progress_.running_total(total_);
    // A body already longer than the file can be is not worth receiving to its end.
    if (download_.expected_size && total_ > *download_.expected_size) {
      error = received_size_mismatch(*download_.expected_size, total_);
      return false;
    }
    return true;
  }

  // The body has arrived in full: the partial file is closed and checked.
  Result<void> finish() {
    // A delayed write error can surface only when the file is closed.
    if (::close(file_.release()) != 0 && errno != EINTR) {
      return fail(error::io_error("завершить запись файла", std::error_code(errno, std::system_category())));
    }
    if (download_.expected_size && total_ != *download_.expected_size) {
      return fail(received_size_mismatch(*download_.expected_size, total_));
    }
    const std::string digest = std::move(hash_).finish();
    if (!download_.expected_hash.matches(digest)) {
      std::error_code ignored;
      std::filesystem::remove(part_, ignored);
      return fail(received_hash_mismatch(download_.expected_hash.hex, digest));
    }
    return {};
  }

 private:
  std::error_code write_all(std::string_view piece) { return common::write_all(file_.get(), piece); }

  const FileDownload& download_;
  const std::filesystem::path& part_;
  std::uint64_t partial_length_;
  ProgressForwarder& progress_;
  HashState hash_;
  common::UniqueFd file_;
  std::uint64_t total_ = 0;
};

std::uint64_t partial_length(const std::filesystem::path& part) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(part, ec);
  return ec ? 0 : size;
}

// `partial` is the partial file's length as the caller has just seen it.
Result<void> attempt(const Downloader& downloader, const FileDownload& download, const std::string& address,
                     const std::filesystem::path& part, std::uint64_t partial, ProgressForwarder& progress) {
  std::uint64_t resume_from = partial;
  // A partial file that already holds the whole length (or more) can only be stale: the rest of it
  // would be empty or negative. Start over instead of asking for a range past the end.
  if (download.expected_size && resume_from >= *download.expected_size) resume_from = 0;
  for (;;) {
    Request request = Request::get(address);
    request.action = "загрузить файл";
    request.cancelled = download.cancelled;
    if (resume_from > 0) request.header("Range", fmt::format("bytes={}-", resume_from));
    PartFileSink sink(download, part, resume_from, progress);
    auto response = downloader.stream(request, sink);
    if (!response) return fail(std::move(response.error()));
    if (sink.range_refused) {
      resume_from = 0;  // the next pass sends no range, so it cannot be refused again
      continue;
    }
    if (sink.error) return fail(std::move(*sink.error));
    if (response->body_error) return fail(error::network_error("получить данные файла", *response->body_error));
    return sink.finish();
  }
}

// The checked file takes the target's place in one rename: a reader sees the old file or the new
// one, never a missing file, and a failed rename leaves the old file as it was. Only a folder in
// the way has to go first (which succeeds only when it is empty); it is looked for only when the
// rename fails, as the rename of thousands of fresh files into place must not cost a look each.
// The digests of verified files learn the new file with the identity it has in its place, so
// nothing reads it to know it.
Result<void> replace_target(const FileDownload& download, const std::filesystem::path& part) {
  const auto& target = download.target;
  std::error_code ec;
  std::filesystem::rename(part, target, ec);
  if (std::error_code in_way; ec && std::filesystem::is_directory(std::filesystem::symlink_status(target, in_way))) {
    std::filesystem::remove(target, in_way);
    if (in_way) return fail(error::io_error("заменить устаревший файл", in_way));
    std::filesystem::rename(part, target, ec);
  }
  if (ec) return fail(error::io_error("применить загруженный файл", ec));
  // The content matched the expected digest, so that digest is the file's.
  if (download.digests != nullptr) {
    download.digests->learn_written(target, download.expected_hash.kind,
                                    common::ascii_lower(download.expected_hash.hex));
  }
  return {};
}

}  // namespace

Result<void> download_file(const Downloader& downloader, const FileDownload& download) {
  // Checked first, even when the target is already in place.
  const auto address = security::validate_https(download.url, download.allowed_hosts);
  if (!address) return fail(address.error());
  const std::string progress_name = common::file_name_or(download.target, "file");

  // Before each file's check too: a repair of files that all verify must still stop on cancel.
  if (cancel_asked(download)) return fail(download_cancelled());

  std::error_code ec;
  // With a digest cache one look at the target tells both whether it is there and, while it is
  // unchanged since its last check, that it verifies.
  std::optional<platform::FileIdentity> seen;
  const bool present = download.digests != nullptr ? (seen = platform::file_identity(download.target)).has_value()
                                                   : std::filesystem::exists(download.target, ec);
  if (present && verify_file(download.target, download.expected_size, download.expected_hash, download.digests, seen)) {
    if (download.progress) {
      std::uint64_t size = download.expected_size.value_or(0);
      if (!download.expected_size) {
        const auto actual = seen ? seen->size : std::filesystem::file_size(download.target, ec);
        size = ec ? 0 : actual;
      }
      download.progress(size, progress_name);
    }
    return {};
  }

  if (const auto parent = download.target.parent_path(); !parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(error::io_error("создать папку загрузки", ec));
  }

  const auto part = common::part_path(download.target);
  ProgressForwarder progress(download.progress, progress_name);
  // Looked at once for the first attempt; each later one looks at what the failed one left.
  std::uint64_t partial = partial_length(part);
  // A partial file of the whole length is what a kill at the last byte leaves: when it checks, it
  // is the file, and nothing is fetched again.
  if (download.expected_size && partial == *download.expected_size &&
      verify_file(part, download.expected_size, download.expected_hash)) {
    progress.running_total(*download.expected_size);
    return replace_target(download, part);
  }
  for (int number = 1;; ++number) {
    if (cancel_asked(download)) return fail(download_cancelled());
    auto done = attempt(downloader, download, address->text, part, partial, progress);
    if (done) break;
    if (number == kDownloadAttempts) return fail(std::move(done.error()));
    downloader.retry_wait(kRetryPauseStep * number);
    partial = partial_length(part);
  }
  return replace_target(download, part);
}

Result<void> credit_in_place(std::string_view url, std::span<const std::string_view> allowed_hosts,
                             const std::filesystem::path& target, std::uint64_t size,
                             const models::ProgressCallback& progress, const models::CancelCheck& cancelled) {
  if (auto address = security::validate_https(url, allowed_hosts); !address) return fail(address.error());
  return credit_checked_in_place(common::file_name_or(target, "file"), size, progress, cancelled);
}

Result<void> credit_checked_in_place(std::string_view name, std::uint64_t size,
                                     const models::ProgressCallback& progress, const models::CancelCheck& cancelled) {
  if (cancelled && cancelled()) return fail(download_cancelled());
  if (progress) progress(size, name);
  return {};
}

}  // namespace kyv::downloads
