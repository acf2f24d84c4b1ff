#pragma once
// A value behind its own reader-writer lock: the form every shared part of the application
// state takes, so no caller can reach the value without its lock.
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace kyv::lib {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // A copy taken under the read lock, which is released before the copy is used.
  [[nodiscard]] T copy() const {
    std::shared_lock lock(mutex_);
    return value_;
  }

  // Runs `f` on the value under the read lock (waiting for it).
  template <class F>
  decltype(auto) read(F&& f) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(std::as_const(value_));
  }

  // Runs `f` on the value under the write lock (waiting for it).
  template <class F>
  decltype(auto) write(F&& f) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(f)(value_);
  }

  // Runs `f` only when the write lock is free at once; false when any reader or writer held it.
  template <class F>
  bool try_write(F&& f) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    std::forward<F>(f)(value_);
    return true;
  }

  void replace(T value) {
    write([&value](T& current) { current = std::move(value); });
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

}  // namespace kyv::lib
