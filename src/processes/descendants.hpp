#pragma once
// Ending a child together with everything it started, also what left its process group or session
// (a daemon that called setsid()). While a `SubreaperScope` lives, the launcher is a child
// subreaper: a process whose parent ends is handed to the launcher instead of to init, so it can
// still be found and ended.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace kyv::processes {

class SubreaperScope {
 public:
  SubreaperScope();
  ~SubreaperScope();
  SubreaperScope(const SubreaperScope&) = delete;
  SubreaperScope& operator=(const SubreaperScope&) = delete;
};

// When the process started, in clock ticks since boot; none when it is gone.
[[nodiscard]] std::optional<std::uint64_t> process_start_time(pid_t pid);

// Stops and kills with SIGKILL `root` and every process below it, and every process handed to the
// launcher (as subreaper) that started no earlier than `root` and that the launcher did not start
// itself; reaps those handed to the launcher. `root` itself is left for its owner to reap.
void end_process_tree(pid_t root, std::uint64_t root_start);

// Stops and kills with SIGKILL every other process of this user whose environment holds the entry
// `marker` ("NAME=value"), until none is left: a child given a marker of its own is so ended with
// everything it started that kept its environment, however far it left the child's group,
// session or parent, and nothing else. Without the launcher as subreaper: nothing it has not
// started is touched.
void end_marked_processes(std::string_view marker);

// Whether `pid` is a child the launcher started through ChildProcess and has not reaped yet.
[[nodiscard]] bool is_launcher_child(pid_t pid);

}  // namespace kyv::processes
