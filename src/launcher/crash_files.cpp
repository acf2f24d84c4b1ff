#include "launcher/crash_files.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStep = "подготовить папку отчётов о сбоях Java";

std::error_code last_error() { return {errno, std::system_category()}; }

// The JVM expands "%p" (and "%%") in the crash file's name: a "%" of the folder must stay itself.
std::string escape_percent(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace

Result<void> prepare_crash_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return fail(error::io_error(kStep, last_error()));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return fail(error::io_error(kStep, last_error()));
  if (!S_ISDIR(st.st_mode)) return fail(error::io_error(kStep, std::make_error_code(std::errc::not_a_directory)));
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
    return fail(error::io_error(kStep, last_error()));
  return {};
}

std::vector<std::string> crash_file_arguments(const fs::path& folder, const std::vector<std::string>& jvm) {
  std::vector<std::string> out{"-XX:ErrorFile=" + escape_percent((folder / "").native()) + "hs_err_pid%p.log"};
  for (const auto& option : jvm) {
    if (option.starts_with("-XX:+HeapDump")) {
      out.push_back("-XX:HeapDumpPath=" + folder.native());
      break;
    }
  }
  return out;
}

}  // namespace kyv::launcher
