#include "logging/launcher_log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <system_error>
#include <utility>

#include <date/date.h>
#include <fmt/format.h>

#include "common/files.hpp"
#include "common/unique_fd.hpp"
#include "security/redact.hpp"

namespace kyv::logging {
namespace {

// RFC 3339 in UTC with exactly three fractional digits, e.g. 2025-04-01T09:15:30.042Z.
std::string format_time(std::chrono::system_clock::time_point now) {
  return date::format("%FT%TZ", std::chrono::floor<std::chrono::milliseconds>(now));
}

// The log file opened for appending: never through a link (ELOOP), never waiting for a FIFO's
// reader (O_NONBLOCK; ENXIO without one), and only when it is a regular file. A new log is the
// player's alone (0600): it holds what the game printed.
common::UniqueFd open_log_file(const std::filesystem::path& path, struct stat& info) {
  common::UniqueFd file(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return file;
}

// Moves the log file `file` (open, of `size` bytes) to "launcher.log.1" unless another writer (of
// this launcher or another) has done so already: the file still has its name and is still large.
void rotate(const std::filesystem::path& path, int file, const struct stat& info) {
  if (::flock(file, LOCK_EX) != 0) return;
  struct stat named {};
  if (::lstat(path.c_str(), &named) == 0 && named.st_dev == info.st_dev && named.st_ino == info.st_ino) {
    std::error_code ec;
    std::filesystem::rename(path, path.parent_path() / kRotatedLogFileName, ec);
  }
  ::flock(file, LOCK_UN);
}

// The line cut to `limit` bytes at a character boundary and marked with its full length; as it
// is when it fits.
std::string cut_line(const std::string& line, std::size_t limit) {
  if (line.size() <= limit) return line;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}… [line cut, {} bytes in all]", std::string_view(line).substr(0, cut), line.size());
}

// What kind of thing a file's type is, for the log.
std::string_view kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "A link";
  if (S_ISFIFO(mode)) return "A FIFO";
  if (S_ISDIR(mode)) return "A folder";
  if (S_ISSOCK(mode)) return "A socket";
  return "A device";
}

// Moves what stands in the log's place and is no regular file to "launcher.log.bad", replacing an
// older one; answers what it was, none when nothing needed moving.
std::optional<std::string> move_aside_unless_a_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return std::nullopt;
  const auto bad = path.parent_path() / kBadLogFileName;
  std::error_code ec;
  std::filesystem::rename(path, bad, ec);
  if (ec) {
    // An older one of another kind (a folder where a link now goes) does not give way to a rename.
    std::error_code ignored;
    std::filesystem::remove_all(bad, ignored);
    std::filesystem::rename(path, bad, ec);
  }
  if (ec) {
    return fmt::format("{} stands in place of {} and cannot be moved aside ({}): the log is kept in memory only",
                       kind_of(info.st_mode), kLogFileName, ec.message());
  }
  return fmt::format("{} stood in place of {}: moved to {}, a new log begun", kind_of(info.st_mode), kLogFileName,
                     kBadLogFileName);
}

}  // namespace

std::string_view level_text(LogLevel level) {
  switch (level) {
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kWarn:
      return "WARN";
    case LogLevel::kError:
      return "ERROR";
    case LogLevel::kGame:
      return "GAME";
    case LogLevel::kGameErr:
      return "GAME-ERR";
  }
  return "INFO";
}

Result<std::shared_ptr<LauncherLog>> LauncherLog::create(const std::filesystem::path& logs_folder, Clock clock) {
  std::error_code ec = common::ensure_private_folder(logs_folder);
  if (ec) return fail(error::io_error("создать папку логов", ec));
  if (!clock) clock = [] { return std::chrono::system_clock::now(); };
  auto log = std::make_shared<LauncherLog>(Key{}, logs_folder / kLogFileName, std::move(clock));
  log->set_aside_ = move_aside_unless_a_file(log->path_);
  const auto size = std::filesystem::file_size(log->path_, ec);
  if (!ec && size > kRotateAboveBytes) {
    std::filesystem::rename(log->path_, logs_folder / kRotatedLogFileName, ec);
    if (!ec) log->rotated_bytes_ = size;
  }
  return log;
}

LauncherLog::LauncherLog(Key, std::filesystem::path path, Clock clock)
    : path_(std::move(path)), clock_(std::move(clock)) {
  lines_.reserve(kRecentLineLimit);
}

void LauncherLog::write(LogLevel level, std::string_view message) noexcept {
  try {
    std::string line = fmt::format("{} [{}] {}", format_time(clock_()), level_text(level), security::redact(message));
    std::string kept = cut_line(line, kKeptLineBytes);
    {
      // Moves into reserved storage only: nothing in here can throw and leave the ring half-done.
      std::lock_guard lock(mutex_);
      if (lines_.size() < kRecentLineLimit) {
        lines_.push_back(std::move(kept));
      } else {
        lines_[oldest_] = std::move(kept);
        oldest_ = (oldest_ + 1) % kRecentLineLimit;
      }
    }
    std::string record = cut_line(line, kLargestRecordBytes);
    record.push_back('\n');
    append(record);
  } catch (...) {
    // Out of memory while formatting: the log never fails its caller.
  }
}

// One write of the whole line in append mode, so lines of concurrent writers never interleave.
// Failures are dropped: the line is still kept in memory.
void LauncherLog::append(std::string_view line) {
  const std::lock_guard lock(file_mutex_);
  struct stat info {};
  auto file = open_log_file(path_, info);
  if (!file.valid()) return;
  if (info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) + line.size() > kRotateAboveBytes) {
    rotate(path_, file.get(), info);
    file = open_log_file(path_, info);
    if (!file.valid()) return;
  }
  (void)common::write_all(file.get(), line);
}

std::vector<std::string> LauncherLog::recent() const {
  std::lock_guard lock(mutex_);
  // Newest first until the byte budget is spent, then turned round.
  std::size_t count = 0;
  std::size_t bytes = 0;
  while (count < lines_.size()) {
    const auto& line = lines_[(oldest_ + lines_.size() - 1 - count) % lines_.size()];
    if (bytes + line.size() > kRecentBytesLimit) break;
    bytes += line.size();
    ++count;
  }
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = lines_.size() - count; i < lines_.size(); ++i)
    out.push_back(lines_[(oldest_ + i) % lines_.size()]);
  return out;
}

}  // namespace kyv::logging
