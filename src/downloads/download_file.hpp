#pragma once
// One remote file brought into place, verified: resumed from its ".part" file, digested while it
// arrives, tried up to three times, cancellable, with progress; the target is replaced only once
// size and digest match.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "downloads/digest.hpp"
#include "downloads/digest_cache.hpp"
#include "downloads/downloader.hpp"
#include "error/launcher_error.hpp"
#include "models/operation_context.hpp"

namespace kyv::downloads {

inline constexpr int kDownloadAttempts = 3;
// The pause after attempt n is n times this.
inline constexpr std::chrono::milliseconds kRetryPauseStep{400};

struct FileDownload {
  std::string url;
  std::filesystem::path target;
  ExpectedHash expected_hash;
  std::optional<std::uint64_t> expected_size;
  // The hosts this address may name (or a subdomain of one); empty admits any https host.
  std::span<const std::string_view> allowed_hosts;
  // Receives the bytes added and the target's file name; may be empty.
  models::ProgressCallback progress;
  // The operation's "should I stop?" (OperationContext::cancel_check), asked before the file's
  // check, at the start of each attempt and for each piece received; true ends the call with
  // DOWNLOAD_CANCELLED. Empty: never cancelled.
  models::CancelCheck cancelled = {};
  // Digests of files already checked (the application state's): a target unchanged since its
  // check is not read again. None: an existing target is always read.
  DigestCache* digests = nullptr;
};

[[nodiscard]] Result<void> download_file(const Downloader& downloader, const FileDownload& download);

// What download_file does with a target in place, for a file the caller has just found in place
// for this address, digest and size through the digests of verified files: the address is
// checked first and the cancel asked, then the file is credited with its size. Nothing is read
// or fetched.
[[nodiscard]] Result<void> credit_in_place(std::string_view url, std::span<const std::string_view> allowed_hosts,
                                           const std::filesystem::path& target, std::uint64_t size,
                                           const models::ProgressCallback& progress,
                                           const models::CancelCheck& cancelled);

// The same for a caller that has checked the file's address itself: the cancel is asked, then
// the file is credited with its size under `name`, its target's file name.
[[nodiscard]] Result<void> credit_checked_in_place(std::string_view name, std::uint64_t size,
                                                   const models::ProgressCallback& progress,
                                                   const models::CancelCheck& cancelled);

}  // namespace kyv::downloads
