#pragma once
// What identifies one state of a file's content, for answers reused while a file is unchanged:
// any write changes the change time, any replacement the inode, so equal identities mean equal
// bytes.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kyv::platform {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file at `path` (links followed); none when it cannot be read.
[[nodiscard]] std::optional<FileIdentity> file_identity(const std::filesystem::path& path);
// The same for `name` in the open folder `folder_fd`.
[[nodiscard]] std::optional<FileIdentity> file_identity_at(int folder_fd, const char* name);
// The same for the file open as `fd`.
[[nodiscard]] std::optional<FileIdentity> open_file_identity(int fd);

}  // namespace kyv::platform
