#pragma once
// Child processes of the end-to-end tests: started with an environment of the test's own (a
// private HOME and XDG folders inside the desktop session), ended when the test ends.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kyv::test {

// The process environment with some variables replaced.
inline std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (!overrides.contains(name)) out.push_back(text);
  }
  for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
  return out;
}

// A folder tree for one test's HOME and XDG folders.
inline std::map<std::string, std::string> private_home(const std::filesystem::path& root) {
  std::map<std::string, std::string> vars = {{"HOME", (root / "home").string()},
                                             {"XDG_DATA_HOME", (root / "data").string()},
                                             {"XDG_CONFIG_HOME", (root / "config").string()},
                                             {"XDG_CACHE_HOME", (root / "cache").string()}};
  for (const auto& [name, folder] : vars) std::filesystem::create_directories(folder);
  return vars;
}

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> vars;
    for (const auto& v : env) vars.push_back(const_cast<char*>(v.c_str()));
    vars.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot start " + argv.at(0));
    if (pid_ == 0) {
      // A test that dies takes its children with it: a launcher left running would answer the
      // next test's start in its place.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::execvpe(args[0], args.data(), vars.data());
      ::_exit(127);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  [[nodiscard]] pid_t pid() const { return pid_; }

  // The exit status once the process has ended within `limit`; none while it still runs.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (std::chrono::steady_clock::now() >= deadline) {
        return std::nullopt;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return status_;
  }

  void signal(int number) const {
    if (!status_) ::kill(pid_, number);
  }

  // SIGTERM, then SIGKILL when it does not end.
  void stop() {
    if (status_) return;
    signal(SIGTERM);
    if (!wait_for_exit(std::chrono::seconds(5))) {
      signal(SIGKILL);
      (void)wait_for_exit(std::chrono::seconds(5));
    }
  }

 private:
  pid_t pid_ = 0;
  std::optional<int> status_;
};

// Parent of a process, from /proc; 0 when unknown.
inline pid_t parent_of(pid_t pid) {
  std::string text;
  try {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return 0;  // the process ended while its file was read
  }
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// Every process below `root` (children, their children, ...).
inline std::vector<pid_t> descendants_of(pid_t root) {
  std::vector<pid_t> found;
  std::vector<pid_t> frontier = {root};
  while (!frontier.empty()) {
    const pid_t parent = frontier.back();
    frontier.pop_back();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      if (parent_of(pid) == parent) {
        found.push_back(pid);
        frontier.push_back(pid);
      }
    }
  }
  return found;
}

// The program name of a process (its comm), empty when it is gone.
inline std::string command_name(pid_t pid) {
  std::string name;
  try {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::getline(comm, name);
  } catch (const std::ios_base::failure&) {
    return {};  // the process ended while its file was read
  }
  return name;
}

}  // namespace kyv::test
