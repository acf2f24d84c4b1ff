#pragma once
// The error records of a verified download.
#include <cstdint>
#include <string_view>

#include "downloads/downloader.hpp"
#include "error/launcher_error.hpp"

namespace kyv::downloads {

// DOWNLOAD_CANCELLED: the user pressed cancel.
[[nodiscard]] LauncherError download_cancelled();
// HTTP_ERROR "<url>: HTTP <status> <reason>", and for a redirect not followed where it led and why
// (status_text).
[[nodiscard]] LauncherError http_error(std::string_view url, const Response& answer);
// SIZE_MISMATCH of a received file (the check of a file on disk has its own, detail-less record).
[[nodiscard]] LauncherError received_size_mismatch(std::uint64_t expected, std::uint64_t received);
// HASH_MISMATCH of a received file, which has been deleted.
[[nodiscard]] LauncherError received_hash_mismatch(std::string_view expected, std::string_view computed);

}  // namespace kyv::downloads
