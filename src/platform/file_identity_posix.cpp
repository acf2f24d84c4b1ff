/*
 * Fills a FileIdentity from the stat record of a path, of a name inside an open folder, or of an
 * open descriptor; each of the three returns none when its stat call fails.
 */
#include "platform/file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace kyv::platform {
namespace {

std::int64_t nanoseconds(const timespec& t) {
  // Seconds and nanoseconds are joined into one count, so 2 s plus 5 ns gives 2000000005.
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim),
                      nanoseconds(st.st_ctim)};
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows symbolic links, so the identity is that of the link's target.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

std::optional<FileIdentity> file_identity_at(int folder_fd, const char* name) {
  struct stat st {};
  if (::fstatat(folder_fd, name, &st, 0) != 0) return std::nullopt;
  return identity_of(st);
}

std::optional<FileIdentity> open_file_identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return identity_of(st);
}

}  // namespace kyv::platform
