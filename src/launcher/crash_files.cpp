/*
 * Prepares a private folder for the JVM's crash files, builds the JVM options that send its hs_err
 * logs and heap dumps there, and finds the report a finished game left. The options point at the
 * folder that prepare_crash_folder creates or narrows. find_crash_report looks first for the JVM's
 * report for the given pid in that folder, then at the game's own "crash-reports". Only regular
 * files modified at or after the start time count.
 */
#include "launcher/crash_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStep = "подготовить папку отчётов о сбоях Java";

// Reads errno when called, so it is used straight after the failing call, before anything else can
// change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// The JVM expands "%p" (and "%%") in the crash file's name: a "%" of the folder must stay itself.
std::string escape_percent(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    // "/home/a%b/" becomes "/home/a%%b/", which the JVM turns back into a single "%".
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace

Result<void> prepare_crash_folder(const fs::path& folder) {
  // A new folder gets 0700 less the umask bits, which can only narrow it. Only EEXIST goes on to
  // inspect what is already there.
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return fail(error::io_error(kStep, last_error()));
  struct stat st {};
  // lstat, not stat: a link to a folder is seen as a link and refused by the next check.
  if (::lstat(folder.c_str(), &st) != 0) return fail(error::io_error(kStep, last_error()));
  if (!S_ISDIR(st.st_mode)) return fail(error::io_error(kStep, std::make_error_code(std::errc::not_a_directory)));
  // Any bit outside 0700 (0755, or a sticky 01700) triggers the chmod.
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
    return fail(error::io_error(kStep, last_error()));
  return {};
}

std::vector<std::string> crash_file_arguments(const fs::path& folder, const std::vector<std::string>& jvm) {
  // Appending "" gives the folder a trailing separator, so the log name lands inside it.
  std::vector<std::string> out{"-XX:ErrorFile=" + escape_percent((folder / "").native()) + "hs_err_pid%p.log"};
  for (const auto& option : jvm) {
    // One HeapDumpPath is added however many options match.
    if (option.starts_with("-XX:+HeapDump")) {
      out.push_back("-XX:HeapDumpPath=" + folder.native());
      break;
    }
  }
  return out;
}

std::optional<fs::path> find_crash_report(const fs::path& game_folder, const fs::path& jvm_folder, int pid,
                                          std::chrono::system_clock::time_point started_at) {
  const auto written_since = [started_at](const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto written =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return written >= started_at;
  };
  const auto jvm_report = jvm_folder / ("hs_err_pid" + std::to_string(pid) + ".log");
  // The JVM's report wins even when a game report is newer.
  if (written_since(jvm_report)) return jvm_report;
  std::optional<fs::path> newest;
  std::error_code ec;
  for (auto it = fs::directory_iterator(game_folder / "crash-reports", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const auto& path = it->path();
    // The names are compared as plain strings.
    if (path.extension() != ".txt" || !written_since(path)) continue;
    // Minecraft names its reports by the time they were written: the greatest name is the last.
    if (!newest || path.filename() > newest->filename()) newest = path;
  }
  return newest;
}

}  // namespace kyv::launcher
