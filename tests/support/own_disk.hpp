#pragma once
// A drive of its own for a test: a small tmpfs mounted in a private mount namespace (the child's
// own, as `unshare -m` gives), so a full disk, a drive turned read-only or a folder on another
// file system happen for real and no other process ever sees the mount. The work runs in a child
// made by fork; the namespace and the mount end with it.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>

namespace kyv::test {

struct OwnDiskRun {
  // False when this process may not make a mount namespace or mount (the test then skips), with
  // the reason in `answer`.
  bool mounted = false;
  // What the work answered.
  std::string answer;
};

// Runs `work` in a child process with a tmpfs of `bytes` mounted at `where` (an existing folder),
// and hands back its answer. Only the calling thread exists in the child: `work` must not wait
// for a lock another thread of the test may hold (servers of the test answering over the
// network are fine) and must not use the test framework's assertions, which the child cannot
// report: it answers what it found, and the test checks that.
inline OwnDiskRun on_own_disk(const std::filesystem::path& where, std::size_t bytes,
                              const std::function<std::string()>& work) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {false, "pipe: " + std::string(std::strerror(errno))};
  const pid_t child = ::fork();
  if (child < 0) return {false, "fork: " + std::string(std::strerror(errno))};
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string out;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("kyv-own-disk", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                fmt::format("size={},mode=0755", bytes).c_str()) != 0) {
      out = "N" + std::string(std::strerror(errno));
    } else {
      try {
        out = "M" + work();
      } catch (const std::exception& e) {
        out = fmt::format("Mwork threw: {}", e.what());
      }
    }
    for (std::size_t done = 0; done < out.size();) {
      const auto n = ::write(pipe_fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // No destructor of the test's objects runs here: they belong to the parent.
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string got;
  char buffer[4096];
  for (;;) {
    const auto n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (got.empty()) return {true, fmt::format("the child ended without an answer (status {})", status)};
  return {got.front() == 'M', got.substr(1)};
}

// Inside `work`: the drive turned read-only or writable again, as a failing drive or a
// write-protect switch does. False when the remount failed.
inline bool remount(const std::filesystem::path& where, bool read_only) {
  return ::mount(nullptr, where.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0),
                 nullptr) == 0;
}

}  // namespace kyv::test
