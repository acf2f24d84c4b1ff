#include "processes/process_identity.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>

namespace kyv::processes {
namespace {

std::error_code proc_errno() { return {errno, std::system_category()}; }

// A small file of /proc, whole; none when it cannot be read.
std::optional<std::string> read_proc_file(const std::string& path) {
  const common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text(1024, '\0');
  ssize_t n = 0;
  do {
    n = ::read(fd.get(), text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  return text;
}

const std::string& boot_id() {
  static const std::string id = [] {
    auto text = read_proc_file("/proc/sys/kernel/random/boot_id").value_or("");
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }();
  return id;
}

}  // namespace

// "/proc/<pid>/stat": "pid (name) state ppid ... starttime" (starttime is field 22); the name may
// hold blanks and parentheses, so fields are counted from its last ")".
std::optional<ProcessStat> process_stat(pid_t pid) {
  const auto text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  const auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcessStat info;
  info.pid = pid;
  std::size_t field = 3;
  std::size_t at = close + 2;
  while (at < text->size() && field <= 22) {
    auto end = text->find(' ', at);
    if (end == std::string::npos) end = text->size();
    const std::string_view value(text->data() + at, end - at);
    if (field == 3 && !value.empty()) info.state = value.front();
    if (field == 4) std::from_chars(value.data(), value.data() + value.size(), info.parent);
    if (field == 22) {
      std::from_chars(value.data(), value.data() + value.size(), info.start_ticks);
      return info;
    }
    ++field;
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<ProcessIdentity> process_identity(pid_t pid) {
  const auto stat = process_stat(pid);
  if (!stat || stat->state == 'Z' || stat->state == 'X' || boot_id().empty()) return std::nullopt;
  return ProcessIdentity{pid, stat->start_ticks, boot_id()};
}

Result<std::optional<LivingProcess>> LivingProcess::open(const ProcessIdentity& identity, std::string_view step) {
  if (identity.pid <= 0 || identity.boot_id != boot_id()) return std::optional<LivingProcess>{};
  common::UniqueFd pidfd(::pidfd_open(identity.pid, 0));
  if (!pidfd.valid()) {
    if (errno == ESRCH) return std::optional<LivingProcess>{};
    return fail(error::io_error(step, proc_errno()));
  }
  // Asked after the handle is taken: if the pid names the same process now, the handle (taken
  // earlier, when that process already held the pid since it started) names it too.
  if (process_identity(identity.pid) != identity) return std::optional<LivingProcess>{};
  return std::optional(LivingProcess(std::move(pidfd)));
}

Result<bool> LivingProcess::kill_and_wait(std::chrono::milliseconds wait, std::string_view step) {
  // ESRCH: it has ended meanwhile.
  if (::pidfd_send_signal(pidfd_.get(), SIGKILL, nullptr, 0) != 0 && errno != ESRCH) {
    return fail(error::io_error(step, proc_errno()));
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{pidfd_.get(), POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return fail(error::io_error(step, proc_errno()));
  }
}

}  // namespace kyv::processes
