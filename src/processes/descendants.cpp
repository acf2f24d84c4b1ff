#include "processes/descendants.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.hpp"
#include "processes/process_identity.hpp"

namespace kyv::processes {
namespace {

std::mutex g_subreaper_mutex;
int g_subreaper_users = 0;

std::vector<ProcessStat> all_processes() {
  std::vector<ProcessStat> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own, which glibc's readdir allows.
  while (const dirent* entry = ::readdir(proc)) {
    pid_t pid = 0;
    const std::string_view name(entry->d_name);
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
    if (auto info = process_stat(pid)) out.push_back(*info);
  }
  ::closedir(proc);
  return out;
}

// Whether the process's environment holds the entry `marker`; false when it cannot be read (another
// user's, gone, or a zombie's, which is empty).
bool has_marker(pid_t pid, std::string_view marker) {
  const std::string path = "/proc/" + std::to_string(pid) + "/environ";
  const common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  std::string entries;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    entries.append(buffer, static_cast<std::size_t>(n));
  }
  for (std::string_view rest = entries; !rest.empty();) {
    const auto end = rest.find('\0');
    if (rest.substr(0, end) == marker) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

SubreaperScope::SubreaperScope() {
  std::lock_guard lock(g_subreaper_mutex);
  if (g_subreaper_users++ == 0) ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

SubreaperScope::~SubreaperScope() {
  std::lock_guard lock(g_subreaper_mutex);
  if (--g_subreaper_users == 0) ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

std::optional<std::uint64_t> process_start_time(pid_t pid) {
  auto info = process_stat(pid);
  if (!info) return std::nullopt;
  return info->start_ticks;
}

void end_process_tree(pid_t root, std::uint64_t root_start) {
  const pid_t self = ::getpid();
  // Each round ends what it finds; children of the ended ones come to the launcher and are found
  // in the next round. A process stuck in the kernel (a hung mount) may never die: give up after
  // a while rather than hang with it.
  for (int round = 0; round < 500; ++round) {
    const auto processes = all_processes();
    std::set<pid_t> tree;
    for (const auto& p : processes) {
      // The root only while it is the same process (its pid is free for reuse once reaped).
      if (p.pid == root ? p.start_ticks == root_start
                        : p.parent == self && p.start_ticks >= root_start && !is_launcher_child(p.pid)) {
        tree.insert(p.pid);
      }
    }
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& p : processes) {
        if (tree.contains(p.parent) && tree.insert(p.pid).second) grew = true;
      }
    }
    std::vector<pid_t> living;
    std::vector<pid_t> adopted;
    for (const auto& p : processes) {
      if (!tree.contains(p.pid)) continue;
      if (p.state != 'Z' && p.state != 'X') living.push_back(p.pid);
      if (p.pid != root && p.parent == self) adopted.push_back(p.pid);
    }
    if (living.empty() && adopted.empty()) return;
    // Stopped first, so none of them can start another process while the others are killed.
    for (const pid_t pid : living) ::kill(pid, SIGSTOP);
    for (const pid_t pid : living) ::kill(pid, SIGKILL);
    for (const pid_t pid : adopted) {
      while (::waitpid(pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(round < 10 ? 1 : 20));
  }
}

void end_marked_processes(std::string_view marker) {
  const pid_t self = ::getpid();
  // As end_process_tree: a process forked meanwhile carries the marker too and is found next round.
  for (int round = 0; round < 500; ++round) {
    std::vector<pid_t> marked;
    for (const auto& p : all_processes()) {
      if (p.pid != self && p.state != 'Z' && p.state != 'X' && has_marker(p.pid, marker)) marked.push_back(p.pid);
    }
    if (marked.empty()) return;
    for (const pid_t pid : marked) ::kill(pid, SIGSTOP);
    for (const pid_t pid : marked) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(round < 10 ? 1 : 20));
  }
}

}  // namespace kyv::processes
