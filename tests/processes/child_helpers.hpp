#pragma once
// Children of the process tests: short shell scripts, and waiting for what a child brings about.
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "processes/child_process.hpp"

namespace kyv::test {

// `script` run by /bin/sh with only the system's own tools on PATH.
inline processes::SpawnOptions shell(std::string script) {
  processes::SpawnOptions o;
  o.program = "/bin/sh";
  o.arguments = {"-c", std::move(script)};
  o.environment = {{"PATH", "/usr/bin:/bin"}};
  return o;
}

// Ended: no such process, or only its zombie waiting for whoever adopted it.
inline bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && line.compare(close, 3, ") Z") == 0;
}

// Waits (without a time budget of its own beyond a generous cap) for a condition the child
// brings about.
template <class F>
bool eventually(F condition) {
  // Generous: on a loaded small machine a child can take seconds to get where the test waits for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace kyv::test
