#pragma once
// Work a test runs in a child process made by fork, for what must not touch the test process
// itself: a mount namespace of its own, another user's rights. The child answers a text.
#include <fcntl.h>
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

// Runs `work` in a child process and answers what it answered. The test process must run no other
// thread (make servers and such in `work`). `work` must not use the test framework's assertions,
// which the child cannot report: it answers what it found, and the test checks that.
inline std::string in_child(const std::function<std::string()>& work) {
  // Another thread may hold a lock of the allocator at the fork, and the child would wait for it
  // for ever: refused outright rather than hanging now and then.
  std::error_code ec;
  const auto threads = std::distance(std::filesystem::directory_iterator("/proc/self/task", ec), {});
  if (threads != 1) return fmt::format("not forked: the test process runs {} threads", threads);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fmt::format("pipe: {}", std::strerror(errno));
  const pid_t child = ::fork();
  if (child < 0) return fmt::format("fork: {}", std::strerror(errno));
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string out;
    try {
      out = work();
    } catch (const std::exception& e) {
      out = fmt::format("work threw: {}", e.what());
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) got += fmt::format(" (the child ended with status {})", status);
  return got;
}

// `in_child`, with the child as the unprivileged user "nobody": for a right that the test's own
// user (root, in the test machines) is never refused.
inline std::string in_child_as_nobody(const std::function<std::string()>& work) {
  return in_child([&]() -> std::string {
    constexpr uid_t kNobody = 65534;
    if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) {
      return "cannot become another user";
    }
    return work();
  });
}

}  // namespace kyv::test
