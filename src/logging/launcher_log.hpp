#pragma once
// The launcher's one log: every line appended to "launcher.log" in the logs folder and the most
// recent ones kept in memory for the page. Messages are masked for secrets first; writing never
// fails towards the caller.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/launcher_error.hpp"

namespace kyv::logging {

enum class LogLevel {
  kInfo,     // progress of the launcher
  kWarn,     // recoverable problems and user-requested interruptions
  kError,    // failed operations
  kGame,     // a line the game wrote to its standard output
  kGameErr,  // a line the game wrote to its standard error
};

// "INFO", "WARN", "ERROR", "GAME", "GAME-ERR".
[[nodiscard]] std::string_view level_text(LogLevel level);

using Clock = std::function<std::chrono::system_clock::time_point()>;

inline constexpr std::string_view kLogFileName = "launcher.log";
inline constexpr std::size_t kRecentLineLimit = 500;
// A kept line longer than this is cut (the file gets it whole) and ends in a visible marker, so one
// huge game line cannot fill the launcher's memory or the page's snapshot.
inline constexpr std::size_t kKeptLineBytes = 4 * 1024;
// What `recent` hands out in all: the newest lines that fit.
inline constexpr std::size_t kRecentBytesLimit = 256 * 1024;
// A log file that a line would grow past this is first moved aside to "launcher.log.1" (one
// kept), at creation and while the launcher runs, so the game's output cannot grow it without end.
inline constexpr std::uintmax_t kRotateAboveBytes = 5 * 1024 * 1024;
inline constexpr std::string_view kRotatedLogFileName = "launcher.log.1";
// A line longer than this is cut in the file too, with the same marker as in memory, so that no one
// record can grow the file past its bound. Room enough for the longest entry the launcher writes
// itself (what the mod loader's installer printed).
inline constexpr std::size_t kLargestRecordBytes = 4 * 1024 * 1024;
// What stood in the log's place and was no regular file (a link, a FIFO, a folder), moved aside
// at creation so that no line is written through it or waits on it.
inline constexpr std::string_view kBadLogFileName = "launcher.log.bad";

class LauncherLog {
  struct Key {};

 public:
  // Creates the logs folder (and missing parents); the file itself is created by the first write.
  // A file larger than kRotateAboveBytes is first renamed to "launcher.log.1", replacing an older
  // one (a failed rename keeps writing to the big file); anything else than a regular file in its
  // place is renamed to "launcher.log.bad". Fails with IO_ERROR "Не удалось создать папку логов".
  // `clock` defaults to the system clock.
  [[nodiscard]] static Result<std::shared_ptr<LauncherLog>> create(const std::filesystem::path& logs_folder,
                                                                   Clock clock = {});

  LauncherLog(Key, std::filesystem::path path, Clock clock);
  LauncherLog(const LauncherLog&) = delete;
  LauncherLog& operator=(const LauncherLog&) = delete;

  // "<UTC time with milliseconds>Z [LEVEL] <masked message>": kept in memory and appended to the
  // file, which is opened anew for each line (a deleted file comes back on the next line), never
  // through a link and never waiting (a FIFO in its place gets nothing). A line that would grow
  // the file past kRotateAboveBytes first moves it to "launcher.log.1".
  void write(LogLevel level, std::string_view message) noexcept;

  // Copies of the newest kept lines, oldest first: at most kRecentLineLimit lines and
  // kRecentBytesLimit bytes.
  [[nodiscard]] std::vector<std::string> recent() const;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // The size of the file moved aside at creation, none when there was no such move.
  [[nodiscard]] std::optional<std::uintmax_t> rotated_bytes() const { return rotated_bytes_; }
  // The line for the log when something else than a regular file stood in the log file's place
  // at creation ("A link stood in place of launcher.log: moved to launcher.log.bad, a new log
  // begun", or why it could not be moved); none when a regular file or nothing stood there.
  [[nodiscard]] const std::optional<std::string>& set_aside() const { return set_aside_; }

 private:
  std::filesystem::path path_;
  Clock clock_;
  mutable std::mutex mutex_;
  // A ring over storage reserved once: `oldest_` is the slot to overwrite when it is full.
  std::vector<std::string> lines_;
  std::size_t oldest_ = 0;
  std::optional<std::uintmax_t> rotated_bytes_;
  std::optional<std::string> set_aside_;
  // One append or rotation at a time within the process; another launcher on the same folder is
  // kept off a rotation by a lock on the file.
  std::mutex file_mutex_;

  void append(std::string_view line);
};

}  // namespace kyv::logging
