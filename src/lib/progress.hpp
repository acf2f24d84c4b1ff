#pragma once
// Install progress: the one writer that starts a stage, and the callables long operations hand
// to their steps (byte progress, byte total, Minecraft sub-stage). Stage writers wait for the
// progress lock; the callables never do: when the lock is busy they drop that one update, so a
// download never stalls behind a page poll.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/guarded.hpp"
#include "models/install_state.hpp"
#include "models/operation_context.hpp"

namespace kyv::lib {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// A rate sample is taken at most this often; between samples the stored speed is reused.
inline constexpr std::chrono::milliseconds kSampleInterval{200};
// Weights of a new rate sample and of the speed so far.
inline constexpr double kNewSampleWeight = 0.35;
inline constexpr double kPreviousSpeedWeight = 0.65;
// The vanilla installation's sub-stages are shown under this prefix (fixed text, whatever the
// configured game version).
inline constexpr std::string_view kMinecraftStagePrefix = "Minecraft 1.21.1 — ";

// The progress record and the transferred-bytes counter, shared by the application state and
// every progress callable (which may outlive the operation that made it).
struct ProgressTarget {
  std::shared_ptr<Guarded<models::InstallState>> install;
  std::shared_ptr<std::atomic<std::uint64_t>> transferred;
};

// The rate meter of one progress callback.
class TransferMeter {
 public:
  struct Reading {
    std::uint64_t speed = 0;  // bytes per second, rounded
    std::optional<std::uint64_t> eta_seconds;
  };

  explicit TransferMeter(MonotonicClock clock);
  TransferMeter(const TransferMeter&) = delete;
  TransferMeter& operator=(const TransferMeter&) = delete;

  // Reads the clock and takes a sample when at least kSampleInterval passed since the last one.
  // A counter below the last sample means a new stage began: the meter starts over, speed 0.
  [[nodiscard]] Reading update(std::uint64_t done, std::uint64_t total);

 private:
  MonotonicClock clock_;
  std::mutex mutex_;
  std::uint64_t last_count_ = 0;
  std::chrono::steady_clock::time_point last_instant_;
  double speed_ = 0.0;
};

// Starts a stage: counter to 0, then (waiting for the lock) stage and total set, counts, speed
// and remaining time cleared, active and cancellable both `flag`. A new active stage also drops
// the current file; a closing one keeps it.
void set_install_stage(const ProgressTarget& target, std::string_view stage, std::uint64_t total, bool flag);

// The body of every progress callback: adds `delta` to the counter and, only when the lock is
// free, shows the counter, the speed, the remaining time and `label` without trailing ".part".
void record_progress(const ProgressTarget& target, TransferMeter& meter, std::uint64_t delta, std::string_view label);

// Counter to 0 and, only when the lock is free, totalBytes = `total` and completedBytes = 0.
void set_total_bytes(const ProgressTarget& target, std::uint64_t total);

// Counter to 0 and, only when the lock is free, the active stage kMinecraftStagePrefix + `step`.
void set_minecraft_stage(const ProgressTarget& target, std::string_view step, std::uint64_t total);

// A progress callback over `target` with a fresh meter of its own.
[[nodiscard]] models::ProgressCallback make_progress_callback(ProgressTarget target, MonotonicClock clock);

}  // namespace kyv::lib
