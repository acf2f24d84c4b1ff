/*
 * Turns the byte counts that long operations report into the shared install progress record. The
 * stage setters zero the shared transferred counter and rewrite the record. The callback from
 * make_progress_callback adds each delta to that counter and, while it holds the record's write
 * lock, asks its own TransferMeter for a smoothed speed and remaining time. The meter keeps its
 * last sampled count and instant under its own mutex. A counter that falls below that count, as
 * after a stage setter zeroed it, makes the meter start over.
 */
#include "lib/progress.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace kyv::lib {
namespace {

// Halves away from zero; negative and not-a-number give 0, values past the range the largest.
std::uint64_t round_speed(double speed) {
  const double rounded = std::round(speed);
  if (!(rounded >= 0.0)) return 0;
  // 2^64 is exactly representable; anything at or above it saturates.
  if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

// Whole seconds left, rounded up; none without a speed, a total, or bytes left.
std::optional<std::uint64_t> remaining_seconds(std::uint64_t done, std::uint64_t total, std::uint64_t speed) {
  if (speed == 0 || total == 0 || done >= total) return std::nullopt;
  const std::uint64_t left = total - done;
  // Ceiling division without overflow: 1000 bytes left at 300 per second gives 3 plus 1, so 4
  // seconds.
  return left / speed + (left % speed != 0 ? 1 : 0);
}

// A partial download's name is shown as the file it becomes.
std::string without_part_suffix(std::string_view label) {
  // Every trailing ".part" is stripped, so "a.jar.part.part" shows as "a.jar".
  constexpr std::string_view kSuffix = ".part";
  while (label.ends_with(kSuffix)) label.remove_suffix(kSuffix.size());
  return std::string(label);
}

}  // namespace

// clock_ is declared before last_instant_, so it has been moved in by the time it is called here;
// the first sample's interval counts from construction.
TransferMeter::TransferMeter(MonotonicClock clock) : clock_(std::move(clock)), last_instant_(clock_()) {}

TransferMeter::Reading TransferMeter::update(std::uint64_t done, std::uint64_t total) {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  if (done < last_count_) {
    last_count_ = done;
    last_instant_ = now;
    speed_ = 0.0;
  } else {
    // A clock that has not advanced gives zero, so no sample is taken; a taken sample always has
    // at least kSampleInterval, which keeps the division below away from zero.
    const auto elapsed = now > last_instant_ ? now - last_instant_ : std::chrono::steady_clock::duration::zero();
    if (elapsed >= kSampleInterval) {
      const double seconds = std::chrono::duration<double>(elapsed).count();
      // Example: 700000 bytes in 0.5 s gives 1400000; after a previous 1000000 the speed becomes
      // 0.35·1400000 + 0.65·1000000 = 1140000.
      const double sample = static_cast<double>(done - last_count_) / seconds;
      // The first sample after a (re)start is taken as it is; later ones are smoothed.
      speed_ = speed_ == 0.0 ? sample : kNewSampleWeight * sample + kPreviousSpeedWeight * speed_;
      // Updated only when a sample is taken, so calls closer together than the interval add their
      // bytes to the next sample.
      last_count_ = done;
      last_instant_ = now;
    }
  }
  Reading reading;
  reading.speed = round_speed(speed_);
  // Uses the rounded speed, so a speed that rounds to 0 gives no remaining time.
  reading.eta_seconds = remaining_seconds(done, total, reading.speed);
  return reading;
}

void set_install_stage(const ProgressTarget& target, std::string_view stage, std::uint64_t total, bool flag) {
  target.transferred->store(0);
  target.install->write([&](models::InstallState& state) {
    state.stage = std::string(stage);
    state.total_bytes = total;
    state.completed_bytes = 0;
    state.speed_bytes_per_second = 0;
    state.eta_seconds.reset();
    state.active = flag;
    state.cancellable = flag;
    if (flag) state.current_file.reset();
  });
}

void record_progress(const ProgressTarget& target, TransferMeter& meter, std::uint64_t delta, std::string_view label) {
  // fetch_add returns the value before the addition, so delta is added once more to get the new
  // count.
  const std::uint64_t done = target.transferred->fetch_add(delta) + delta;
  // Lock order: the progress record, then the meter.
  target.install->try_write([&](models::InstallState& state) {
    // Skipped along with the record when the lock is busy; the counter still holds those bytes, so
    // the next reading counts them.
    const auto reading = meter.update(done, state.total_bytes);
    state.completed_bytes = done;
    state.speed_bytes_per_second = reading.speed;
    state.eta_seconds = reading.eta_seconds;
    state.current_file = without_part_suffix(label);
  });
}

void set_total_bytes(const ProgressTarget& target, std::uint64_t total) {
  target.transferred->store(0);
  // Speed and remaining time are left as they were.
  target.install->try_write([&](models::InstallState& state) {
    state.total_bytes = total;
    state.completed_bytes = 0;
  });
}

void set_minecraft_stage(const ProgressTarget& target, std::string_view step, std::uint64_t total) {
  target.transferred->store(0);
  target.install->try_write([&](models::InstallState& state) {
    state.stage = std::string(kMinecraftStagePrefix) + std::string(step);
    state.total_bytes = total;
    state.completed_bytes = 0;
    state.speed_bytes_per_second = 0;
    state.eta_seconds.reset();
    state.current_file.reset();
    state.active = true;
    state.cancellable = true;
  });
}

models::ProgressCallback make_progress_callback(ProgressTarget target, MonotonicClock clock) {
  // The meter holds a mutex and cannot be copied, so the lambda shares it by pointer and every
  // copy of the lambda feeds the same meter.
  auto meter = std::make_shared<TransferMeter>(std::move(clock));
  return [target = std::move(target), meter](std::uint64_t delta, std::string_view label) {
    record_progress(target, *meter, delta, label);
  };
}

}  // namespace kyv::lib
