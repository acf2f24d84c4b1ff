#include "logging/launcher_log.hpp"

#include <fcntl.h>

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

// One write of the whole line in append mode, so lines of concurrent writers never interleave.
// A new log is the player's alone (0600): it holds what the game printed. Failures are dropped:
// the line is still kept in memory.
void append_line(const std::filesystem::path& path, std::string_view line) {
  const common::UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
  if (!file.valid()) return;
  (void)common::write_all(file.get(), line);
}

// The line as kept in memory: at most kKeptLineBytes of it, cut at a character boundary and
// marked with its full length.
std::string kept_copy(const std::string& line) {
  if (line.size() <= kKeptLineBytes) return line;
  std::size_t cut = kKeptLineBytes;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}… [line cut, {} bytes in all]", std::string_view(line).substr(0, cut), line.size());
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
    std::string kept = kept_copy(line);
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
    line.push_back('\n');
    append_line(path_, line);
  } catch (...) {
    // Out of memory while formatting: the log never fails its caller.
  }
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
