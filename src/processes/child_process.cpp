#include "processes/child_process.hpp"

#include <set>

#include "processes/descendants.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <expected>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace kyv::processes {

struct ChildProcess::State {
  std::mutex mutex;
  pid_t pid = -1;
  common::UniqueFd pidfd;
  common::UniqueFd out;
  common::UniqueFd err;
  std::optional<ExitStatus> status;
  std::string action;
};

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Children started here and not yet reaped, so the end of a process tree never takes one of them
// for a process handed to the launcher. Held across the start itself: a child is listed before
// anyone can look it up.
std::mutex g_children_mutex;
std::set<pid_t> g_children;

void forget_child(pid_t pid) {
  std::lock_guard lock(g_children_mutex);
  g_children.erase(pid);
}

// Signals whose disposition the launcher may have changed (an ignored SIGPIPE would otherwise carry
// over exec): the child gets the usual ones back.
constexpr std::array kDefaultSignals = {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2};

// Everything the child needs between fork and exec, made beforehand: no allocation happens there.
struct ChildSetup {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* working_directory = nullptr;
  int out = -1;
  int err = -1;
  // Where the child reports the errno of a failed step; closed by a successful exec.
  int report = -1;
  bool ends_with_launcher = true;
  pid_t launcher = -1;
  int kept = -1;
};

// Puts `from` at `to`, open across exec.
bool place_fd(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

// The child's side of the start. Only async-signal-safe calls from here to exec: the launcher has
// other threads, and whatever lock one of them held (the allocator's among them) stays held in
// this copy for ever.
[[noreturn]] void run_child(const ChildSetup& s) noexcept {
  int report = s.report;
  const auto fail_with = [&report](int error) {
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
  };
  if (s.ends_with_launcher) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_with(errno);
    // The launcher may have ended before the signal was asked for: then it never comes.
    if (::getppid() != s.launcher) ::_exit(127);
  }
  // Own process group, so a kill reaches what the child starts.
  if (::setpgid(0, 0) != 0) fail_with(errno);
  struct sigaction usual {};
  usual.sa_handler = SIG_DFL;
  sigemptyset(&usual.sa_mask);
  for (const int sig : kDefaultSignals) ::sigaction(sig, &usual, nullptr);
  sigset_t none;
  sigemptyset(&none);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the child between fork and exec has one thread.
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The working folder first, so a relative program path is taken from it.
  if (s.working_directory != nullptr && ::chdir(s.working_directory) != 0) fail_with(errno);
  if (!place_fd(s.out, 1) || !place_fd(s.err, 2)) fail_with(errno);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0 || !place_fd(null, 0)) fail_with(errno);
  // Only 0 to 2 reach the program, and the kept descriptor as 3: the rest close at exec (the
  // report pipe too, which tells the launcher that exec worked).
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) fail_with(errno);
  if (s.kept >= 0) {
    // The report pipe moves out of the way first: descriptor 3 is the kept one's.
    if (report == 3 && (report = ::fcntl(3, F_DUPFD_CLOEXEC, 4)) < 0) ::_exit(127);
    if (!place_fd(s.kept, 3)) fail_with(errno);
  }
  ::execve(s.program, s.argv, s.envp);
  fail_with(errno);
  ::_exit(127);
}

// Starts the child from `setup` and answers its pid, or the errno of the step that failed (the
// child's own steps up to exec included, as posix_spawn reports them).
std::expected<pid_t, std::error_code> start_child(ChildSetup setup) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(last_error());
  common::UniqueFd report_read(report[0]);
  common::UniqueFd report_write(report[1]);
  setup.report = report_write.get();
  setup.launcher = ::getpid();
  // No signal handler of the launcher runs in the child before exec: all are blocked across the
  // fork and the child sets its own mask.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::fork();
  if (pid == 0) run_child(setup);
  const auto fork_error = last_error();
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return std::unexpected(fork_error);
  report_write.reset();
  int error = 0;
  ssize_t got = 0;
  while ((got = ::read(report_read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got <= 0) return pid;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return std::unexpected(std::error_code(error, std::system_category()));
}

// Reaps the child when it has ended; the caller holds the state's mutex.
Result<std::optional<ExitStatus>> reap_locked(ChildProcess::State& s) {
  if (s.status) return s.status;
  siginfo_t info{};
  for (;;) {
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(s.pidfd.get()), &info, WEXITED | WNOHANG) == 0)
      break;
    if (errno == EINTR) continue;
    return fail(error::io_error(s.action, last_error()));
  }
  if (info.si_pid == 0) return std::optional<ExitStatus>{};
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  s.status = status;
  forget_child(s.pid);
  return s.status;
}

// Waits for the pidfd to become readable (the child ended); a negative timeout waits without end.
Result<bool> wait_readable(ChildProcess::State& s, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int wait_ms = -1;
    if (timeout.count() >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    pollfd p{s.pidfd.get(), POLLIN, 0};
    const int n = ::poll(&p, 1, wait_ms);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return fail(error::io_error(s.action, last_error()));
  }
}

Result<ExitStatus> wait_state(ChildProcess::State& s) {
  for (;;) {
    {
      std::lock_guard lock(s.mutex);
      auto reaped = reap_locked(s);
      if (!reaped) return fail(std::move(reaped.error()));
      if (*reaped) return **reaped;
    }
    auto ready = wait_readable(s, std::chrono::milliseconds(-1));
    if (!ready) return fail(std::move(ready.error()));
  }
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
  auto state = std::make_shared<State>();
  state->action = options.action;
  const auto failed = [&](std::error_code ec) { return fail(error::io_error(options.action, ec)); };

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return failed(last_error());
  common::UniqueFd out_read(out_pipe[0]);
  common::UniqueFd out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return failed(last_error());
  common::UniqueFd err_read(err_pipe[0]);
  common::UniqueFd err_write(err_pipe[1]);

  std::vector<std::string> env_entries;
  env_entries.reserve(options.environment.size());
  for (const auto& [key, value] : options.environment) env_entries.push_back(fmt::format("{}={}", key, value));
  std::vector<char*> envp;
  envp.reserve(env_entries.size() + 1);
  for (auto& e : env_entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string program = options.program.native();
  std::vector<std::string> args_storage = options.arguments;
  std::vector<char*> argv;
  argv.reserve(args_storage.size() + 2);
  argv.push_back(program.data());
  for (auto& a : args_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  const ChildSetup setup{.program = program.c_str(),
                         .argv = argv.data(),
                         .envp = envp.data(),
                         .working_directory = options.working_directory ? options.working_directory->c_str() : nullptr,
                         .out = out_write.get(),
                         .err = err_write.get(),
                         .ends_with_launcher = options.ends_with_launcher,
                         .kept = options.kept_descriptor};
  pid_t pid = -1;
  {
    std::lock_guard lock(g_children_mutex);
    auto started = start_child(setup);
    if (!started) return failed(started.error());
    pid = *started;
    g_children.insert(pid);
  }
  out_write.reset();
  err_write.reset();

  const int pidfd = ::pidfd_open(pid, 0);
  if (pidfd < 0) {
    const auto ec = last_error();
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    forget_child(pid);
    return failed(ec);
  }
  ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  state->pid = pid;
  state->pidfd.reset(pidfd);
  state->out = std::move(out_read);
  state->err = std::move(err_read);
  return ChildProcess(std::move(state));
}

ChildProcess::ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    ChildProcess dropped(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    // Pipes nobody took are closed now, so a writing child sees a closed pipe instead of
    // filling one that nobody will ever read.
    state_->out.reset();
    state_->err.reset();
    if (state_->status) return;
  }
  try {
    std::thread([state = state_] { (void)wait_state(*state); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the ended child stays a zombie until the launcher exits; it still ends.
  }
}

pid_t ChildProcess::pid() const { return state_->pid; }

bool is_launcher_child(pid_t pid) {
  std::lock_guard lock(g_children_mutex);
  return g_children.contains(pid);
}
int ChildProcess::pidfd() const { return state_->pidfd.get(); }

common::UniqueFd ChildProcess::take_stdout() {
  std::lock_guard lock(state_->mutex);
  return std::move(state_->out);
}

common::UniqueFd ChildProcess::take_stderr() {
  std::lock_guard lock(state_->mutex);
  return std::move(state_->err);
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  std::lock_guard lock(state_->mutex);
  return reap_locked(*state_);
}

Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (auto done = try_wait(); !done || *done) return done;
  auto ready = wait_readable(*state_, std::max(timeout, std::chrono::milliseconds(0)));
  if (!ready) return fail(std::move(ready.error()));
  return try_wait();
}

Result<ExitStatus> ChildProcess::wait() { return wait_state(*state_); }

Result<ExitStatus> ChildProcess::kill(KillScope scope) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->status) {
      // The unreaped child keeps its pid (and so its group id) reserved: the group kill cannot
      // reach an unrelated process.
      if (scope == KillScope::process_group) ::kill(-state_->pid, SIGKILL);
      // ESRCH: it has ended already and only waits to be reaped.
      if (::pidfd_send_signal(state_->pidfd.get(), SIGKILL, nullptr, 0) != 0 && errno != ESRCH)
        return fail(error::io_error(state_->action, last_error()));
    }
  }
  return wait_state(*state_);
}

}  // namespace kyv::processes
