#pragma once
// Running a child to its end within a time limit, keeping a bounded amount of its output.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "error/launcher_error.hpp"
#include "processes/child_process.hpp"

namespace kyv::processes {

// Which part of a stream longer than the limit is kept.
enum class KeptOutput {
  head,  // the first bytes: what a program answers first (a version banner)
  tail,  // the last bytes: where a long run that failed says why
};

struct RunLimits {
  // After this the child and its process group are killed.
  std::chrono::milliseconds timeout{10'000};
  // Kept per stream; anything beyond is read and dropped, so the child never blocks on a full pipe
  // and its output never costs more memory than this (twice this, for a tail, while it is read).
  std::size_t max_output_bytes = 1024 * 1024;
  // When the child ends, and at the time limit, also end every process it started that left its
  // group or session (the launcher is a child subreaper meanwhile, so none escapes to init).
  bool end_descendants = false;
  // Asked while the child runs (at least every kCancelPollInterval): true ends it as at the time
  // limit. Empty: the child runs to its end or to the limit.
  std::function<bool()> cancelled = {};
  KeptOutput keep = KeptOutput::head;
};

inline constexpr std::chrono::milliseconds kCancelPollInterval{100};

struct ProcessOutput {
  ExitStatus status;
  std::string standard_output;
  std::string standard_error;
  bool output_truncated = false;
  // Bytes read from each stream and dropped for the limit (before the tail, or after the head).
  std::uint64_t dropped_output_bytes = 0;
  std::uint64_t dropped_error_bytes = 0;
  // The child was killed at the time limit; the output is what it wrote until then.
  bool timed_out = false;
  // The child was killed because the cancel check said so; the output is what it wrote until then.
  bool cancelled = false;
};

// Starts the child, reads both outputs to their end and reaps it. When the child ends, anything it
// left running in its process group is ended too (it would otherwise hold the pipes open).
// Fails only when the child cannot be started or watched (io_error with the options' action).
[[nodiscard]] Result<ProcessOutput> run_bounded(const SpawnOptions& options, const RunLimits& limits);

}  // namespace kyv::processes
