#pragma once
// A helper program run as a real child process, either to its end or killed (kill -9) at a chosen
// moment: how tests cut a long operation off anywhere. The suite links kyv_processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <optional>
#include <string>

#include "processes/child_process.hpp"

namespace kyv::test {

enum class RunEnd { succeeded, failed, killed };

// With `kill_after`, kills the child and its process group then unless it ended first. Without,
// waits for the end: a child that killed itself (SIGKILL, at a moment it was told to) ended as
// killed, any other failure is reported with the start of the child's error output unless
// `may_fail`.
inline RunEnd run_or_kill(const processes::SpawnOptions& options, std::optional<std::chrono::milliseconds> kill_after,
                          bool may_fail = false) {
  auto child = processes::ChildProcess::spawn(options);
  EXPECT_TRUE(child.has_value());
  if (!child) return RunEnd::failed;
  (void)child->take_stdout();
  auto errors = child->take_stderr();
  if (kill_after) {
    auto ended = child->wait_for(*kill_after);
    if (ended && *ended) return (*ended)->success() ? RunEnd::succeeded : RunEnd::failed;
    (void)child->kill();
    return RunEnd::killed;
  }
  const auto status = child->wait();
  if (status && status->signal == SIGKILL) return RunEnd::killed;
  std::string text(4096, '\0');
  const auto got = ::read(errors.get(), text.data(), text.size());
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  const bool success = status && status->success();
  EXPECT_TRUE(success || may_fail) << text;
  return success ? RunEnd::succeeded : RunEnd::failed;
}

}  // namespace kyv::test
