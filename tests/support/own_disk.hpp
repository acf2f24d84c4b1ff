#pragma once
// A drive of its own for a test: a small tmpfs mounted in a private mount namespace (the child's
// own, as `unshare -m` gives), so a full disk, a drive turned read-only or a folder on another
// file system happen for real and no other process ever sees the mount. The work runs in a child
// (in_child.hpp); the namespace and the mount end with it.
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "in_child.hpp"

namespace kyv::test {

struct OwnDiskRun {
  // False when this process may not make a mount namespace or mount (the test then skips), with
  // the reason in `answer`.
  bool mounted = false;
  // What the work answered.
  std::string answer;
};

// Runs `work` in a child process with a tmpfs of `bytes` mounted at `where` (an existing folder),
// and hands back its answer; see in_child for what `work` may do.
inline OwnDiskRun on_own_disk(const std::filesystem::path& where, std::size_t bytes,
                              const std::function<std::string()>& work) {
  const auto got = in_child([&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("kyv-own-disk", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                fmt::format("size={},mode=0755", bytes).c_str()) != 0) {
      return "N" + std::string(std::strerror(errno));
    }
    return "M" + work();
  });
  if (got.starts_with("N")) return {false, got.substr(1)};
  if (got.starts_with("M")) return {true, got.substr(1)};
  return {true, got};
}

// Inside `work`: the drive turned read-only or writable again, as a failing drive or a
// write-protect switch does. False when the remount failed.
inline bool remount(const std::filesystem::path& where, bool read_only) {
  return ::mount(nullptr, where.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0),
                 nullptr) == 0;
}

}  // namespace kyv::test
