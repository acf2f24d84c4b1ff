#pragma once
// Proves parallelism without timing: holds the first `expected` requests until all of them have
// arrived (or a generous timeout passes), so reaching that many at once proves it on a loaded
// machine too; the most seen at once proves a bound.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kyv::test {

class ArrivalGate {
 public:
  explicit ArrivalGate(int expected) : expected_(expected) {}
  void pass() {
    std::unique_lock lock(mutex_);
    const int now = ++running_;
    most_ = std::max(most_, now);
    if (++arrived_ >= expected_) opened_.notify_all();
    opened_.wait_for(lock, std::chrono::seconds(30), [this] { return arrived_ >= expected_; });
  }
  void leave() {
    const std::lock_guard lock(mutex_);
    --running_;
  }
  [[nodiscard]] int most() {
    const std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  const int expected_;
  int running_ = 0;
  int arrived_ = 0;
  int most_ = 0;
};

}  // namespace kyv::test
