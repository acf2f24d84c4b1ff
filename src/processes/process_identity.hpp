#pragma once
// Which process a pid stands for. The system hands a pid out again once its process is gone, so a
// pid kept beyond the moment it was read (written into a file, read by a launcher started later)
// names its process only together with the boot and the moment that process started.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/unique_fd.hpp"
#include "error/launcher_error.hpp"

namespace kyv::processes {

// What "/proc/<pid>/stat" says of a process.
struct ProcessStat {
  pid_t pid = 0;
  pid_t parent = 0;
  char state = '?';               // 'Z': ended, waiting to be reaped
  std::uint64_t start_ticks = 0;  // when it started, in clock ticks since boot
};

// None when there is no such process.
[[nodiscard]] std::optional<ProcessStat> process_stat(pid_t pid);

struct ProcessIdentity {
  pid_t pid = 0;
  std::uint64_t start_ticks = 0;
  // The kernel's random id of this boot: start times count from a boot.
  std::string boot_id;

  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// The living process `pid`; none when it is gone (a process that ended and waits to be reaped
// counts as gone) or the system cannot say.
[[nodiscard]] std::optional<ProcessIdentity> process_identity(pid_t pid);

// A handle on the process an identity names, taken only while that very process lives: the pid is
// opened first and its identity checked after, so the handle can never stand for a process that
// was given the same pid later. Signals go through the handle, never through the pid.
class LivingProcess {
 public:
  // None when the process is gone (its pid free, or another process's now); IO_ERROR for `step`
  // when the system cannot be asked.
  [[nodiscard]] static Result<std::optional<LivingProcess>> open(const ProcessIdentity& identity,
                                                                 std::string_view step);

  // Sends SIGKILL to the process alone (not to what it started) and waits up to `wait` for its
  // end; true once it has ended. IO_ERROR for `step` when the signal cannot be sent.
  [[nodiscard]] Result<bool> kill_and_wait(std::chrono::milliseconds wait, std::string_view step);

 private:
  explicit LivingProcess(common::UniqueFd pidfd) : pidfd_(std::move(pidfd)) {}
  common::UniqueFd pidfd_;
};

}  // namespace kyv::processes
