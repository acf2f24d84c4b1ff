#pragma once
// A child process started with fork and exec and watched through a pidfd. The child gets only
// standard input (empty), output and error, and the one descriptor it is meant to keep; every
// other descriptor of the launcher stays behind.
// It runs in a process group of its own: a Ctrl-C or hang-up aimed at the launcher's group does
// not reach it, and a group kill (kill's default) also ends whatever it started. A helper ends with
// the launcher however the launcher ends (a kill -9 too), so none goes on changing the game folder
// unwatched; only the game is started to outlive it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.hpp"
#include "error/launcher_error.hpp"

namespace kyv::processes {

struct SpawnOptions {
  // Started as given: a relative path is taken from the working folder the child starts in.
  std::filesystem::path program;
  // Arguments after the program name.
  std::vector<std::string> arguments;
  // The child's whole environment; nothing is inherited implicitly.
  std::map<std::string, std::string, std::less<>> environment;
  // Folder the child starts in; none keeps the launcher's own.
  std::optional<std::filesystem::path> working_directory;
  // The step named in an io_error when the child cannot be started or watched.
  std::string action = "запустить процесс";
  // Killed (SIGKILL) when the thread that started it ends, so when the launcher ends: start a
  // helper from a thread that waits for it. False for the game, which outlives the launcher.
  bool ends_with_launcher = true;
  // One more descriptor of the launcher's the child gets, as its descriptor 3 (the game's lock on
  // its folder, which so lasts as long as the game). Negative: none.
  int kept_descriptor = -1;
};

struct ExitStatus {
  std::optional<int> code;    // set when the child exited
  std::optional<int> signal;  // set when a signal ended it

  [[nodiscard]] bool success() const { return code == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

class ChildProcess {
 public:
  // Starts the child with its standard output and error on pipes (see take_stdout/take_stderr).
  [[nodiscard]] static Result<ChildProcess> spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Dropping the handle never ends the child: a child still running is reaped in the background
  // once it exits.
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const;
  // Readable when the child has ended (for poll).
  [[nodiscard]] int pidfd() const;

  // The read ends of the child's output pipes; each can be taken once (later calls give an
  // invalid descriptor). Whoever holds them should read to the end, or the child may block.
  [[nodiscard]] common::UniqueFd take_stdout();
  [[nodiscard]] common::UniqueFd take_stderr();

  // The exit status once the child has ended and been reaped; none while it runs.
  [[nodiscard]] Result<std::optional<ExitStatus>> try_wait();
  // Waits at most `timeout` for the end; none when the child still runs.
  [[nodiscard]] Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);
  // Waits for the end, however long it takes.
  [[nodiscard]] Result<ExitStatus> wait();
  // Ends the child with SIGKILL, together with its process group unless `scope` says otherwise,
  // and waits for it. A child that already ended is only reaped.
  enum class KillScope { process_group, process_only };
  [[nodiscard]] Result<ExitStatus> kill(KillScope scope = KillScope::process_group);

 public:
  struct State;  // opaque; shared with the background reaper

 private:
  explicit ChildProcess(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace kyv::processes
