#include "settings/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

namespace kyv::settings {

SettingsFileLock SettingsFileLock::take(const std::filesystem::path& data_folder) {
  const std::string path = (data_folder / kSettingsLockName).string();
  // Non-blocking opens, so a FIFO put in its place cannot hold the caller; never through a link.
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  common::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0600));
  // A read-only data folder still lets an existing lock file be locked.
  if (!fd.valid()) fd.reset(::open(path.c_str(), O_RDONLY | kFlags));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return SettingsFileLock({});
  int locked = 0;
  while ((locked = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (locked != 0) return SettingsFileLock({});
  return SettingsFileLock(std::move(fd));
}

}  // namespace kyv::settings
