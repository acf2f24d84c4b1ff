/*
 * Spawns a child and polls its stdout, stderr and pidfd together, draining both pipes into a
 * bounded ProcessOutput. The loop checks for cancellation and the time limit before each poll.
 * When the child ends, its group or tree is ended so that the pipes reach their end. The child is
 * then reaped in slices of time, or killed once the time limit passes or a cancel is asked for.
 */
#include "processes/run_bounded.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <optional>
#include <string_view>

#include "processes/descendants.hpp"

namespace kyv::processes {
namespace {

using Clock = std::chrono::steady_clock;

// Pairs a pipe with the result's string and dropped counter that its bytes go to.
struct Stream {
  common::UniqueFd fd;
  std::string* sink;
  std::uint64_t* dropped;
};

void trim_to_tail(const Stream& s, std::size_t max) {
  if (s.sink->size() <= max) return;
  const auto cut = s.sink->size() - max;
  s.sink->erase(0, cut);
  *s.dropped += cut;
}

// Adds what was read to the stream's kept part within the limit. A tail is cut only once it holds
// twice the limit, so each byte is moved at most once on average.
void keep_read(const Stream& s, std::string_view got, const RunLimits& limits) {
  const std::size_t max = limits.max_output_bytes;
  if (limits.keep == KeptOutput::head) {
    // Head mode fills only the room that is left: with a limit of 10, 8 bytes kept and 5 read, 2
    // are kept and 3 are counted as dropped.
    const auto keep = std::min(max - std::min(max, s.sink->size()), got.size());
    s.sink->append(got.substr(0, keep));
    *s.dropped += got.size() - keep;
    return;
  }
  s.sink->append(got);
  // With a limit of 10, the first trim comes at 22 bytes, which cuts 12 and keeps the last 10.
  if (s.sink->size() / 2 > max) trim_to_tail(s, max);
}

int millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A deadline already passed gives 0, so poll returns at once; a far deadline is capped to what
  // poll's int can hold.
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
}

}  // namespace

Result<ProcessOutput> run_bounded(const SpawnOptions& options, const RunLimits& limits) {
  std::optional<SubreaperScope> subreaper;
  if (limits.end_descendants) subreaper.emplace();
  auto child = ChildProcess::spawn(options);
  if (!child) return fail(std::move(child.error()));
  const auto start = process_start_time(child->pid()).value_or(0);
  const auto end_group = [&] {
    if (limits.end_descendants) {
      end_process_tree(child->pid(), start);
    } else {
      ::kill(-child->pid(), SIGKILL);
    }
  };
  ProcessOutput result;
  std::array<Stream, 2> streams{Stream{child->take_stdout(), &result.standard_output, &result.dropped_output_bytes},
                                Stream{child->take_stderr(), &result.standard_error, &result.dropped_error_bytes}};
  const auto deadline = Clock::now() + limits.timeout;
  bool ended = false;
  std::array<char, 64 * 1024> buffer;

  const auto cancel_asked = [&] { return limits.cancelled && limits.cancelled(); };
  // With a cancel check the wait wakes up often enough to ask it.
  const auto next_wake = [&] {
    const int left = millis_until(deadline);
    return limits.cancelled ? std::min(left, static_cast<int>(kCancelPollInterval.count())) : left;
  };

  while (streams[0].fd.valid() || streams[1].fd.valid()) {
    if (cancel_asked()) {
      result.cancelled = true;
      break;
    }
    if (Clock::now() >= deadline) {
      result.timed_out = true;
      break;
    }
    // Three slots: the two pipes and the child's pidfd.
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    for (auto& s : streams) {
      if (s.fd.valid()) fds[count++] = pollfd{s.fd.get(), POLLIN, 0};
    }
    // Once the child has ended, its pidfd is left out, since it stays readable and would wake
    // every poll at once.
    if (!ended) fds[count++] = pollfd{child->pidfd(), POLLIN, 0};
    const int n = ::poll(fds.data(), count, next_wake());
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code ec(errno, std::system_category());
      (void)child->kill();
      return fail(error::io_error(options.action, ec));
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == child->pidfd()) {
        // The child ended; whatever it started in its group would keep the pipes open.
        ended = true;
        end_group();
        continue;
      }
      for (auto& s : streams) {
        if (s.fd.get() != fds[i].fd) continue;
        const ssize_t got = ::read(s.fd.get(), buffer.data(), buffer.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of file or a read error closes the stream; the loop ends once both streams are
        // closed.
        if (got <= 0) {
          s.fd.reset();
          continue;
        }
        keep_read(s, std::string_view(buffer.data(), static_cast<std::size_t>(got)), limits);
      }
    }
  }

  // Tail mode may still hold up to twice the limit here; in head mode the kept part never exceeds
  // the limit, so this changes nothing.
  for (const auto& s : streams) trim_to_tail(s, limits.max_output_bytes);
  result.output_truncated = result.dropped_output_bytes > 0 || result.dropped_error_bytes > 0;

  // The outputs are closed; the child may still run without them.
  while (!result.timed_out && !result.cancelled) {
    // Waits in slices no longer than the cancel interval; an empty answer means the child still
    // runs.
    auto status = child->wait_for(std::chrono::milliseconds(next_wake()));
    if (!status) return fail(std::move(status.error()));
    if (*status) {
      result.status = **status;
      if (limits.end_descendants) end_group();
      return result;
    }
    if (cancel_asked()) {
      result.cancelled = true;
    } else if (Clock::now() >= deadline) {
      result.timed_out = true;
    }
  }
  // A time limit or a cancel lands here: the descendants go first, then kill ends and reaps the
  // child and gives its status.
  if (limits.end_descendants) end_group();
  auto killed = child->kill();
  if (!killed) return fail(std::move(killed.error()));
  result.status = *killed;
  return result;
}

}  // namespace kyv::processes
