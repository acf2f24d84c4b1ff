/*
 * Asks statvfs about the file system holding a path, retrying on EINTR, and multiplies the blocks
 * free to unprivileged users by the fragment size.
 */
#include <sys/statvfs.h>

#include <cerrno>

#include "platform/volumes.hpp"

namespace kyv::platform {

std::optional<std::uint64_t> available_bytes(const std::filesystem::path& path) {
  struct statvfs info {};
  int r = 0;
  do {
    r = ::statvfs(path.c_str(), &info);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace kyv::platform
