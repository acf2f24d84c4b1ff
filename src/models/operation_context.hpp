#pragma once
// What a long operation lends the steps it runs: its stages, its byte progress, "cancelled?" and
// its log. It lives here, below every domain module, so java, minecraft, downloads and the
// modpack update take one shape without knowing the application state behind it (lib's
// Operation is the real one; tests make their own).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace kyv::models {

// Adds `bytes` to the current stage's transferred bytes and names the file (or step) in progress.
// Callable from any thread; never blocks on the progress lock.
using ProgressCallback = std::function<void(std::uint64_t bytes, std::string_view label)>;

// The application state's cancel flag: raised by the cancel command, cleared when a long
// operation starts. Nothing below the state reads it directly; steps ask their operation.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// "Should I stop?", asked by a step that can end early: a download (at each attempt and each
// piece received) or a child process (while it runs). Empty: never.
using CancelCheck = std::function<bool()>;

class OperationContext {
 public:
  virtual ~OperationContext() = default;

  // Starts a stage of the operation: its text and byte total; `active` makes it active and
  // cancellable. Waits for the progress lock.
  virtual void set_stage(std::string_view stage, std::uint64_t total, bool active) = 0;
  // Starts a sub-stage of the game installation (shown under the game's prefix) with its byte
  // total. Never waits: dropped when a reader holds the progress lock.
  virtual void set_sub_stage(std::string_view label, std::uint64_t total) = 0;
  // Sets the byte total of the current stage and restarts its count (the modpack update's). Never
  // waits.
  virtual void set_total_bytes(std::uint64_t total) = 0;
  // A fresh progress callback with a transfer meter of its own; hand one to each downloading step.
  [[nodiscard]] virtual ProgressCallback progress() = 0;
  // True once the player asked the running operation to stop. Long steps ask it at their step
  // boundaries, never inside a phase that must run to its end (the modpack update's file moves).
  [[nodiscard]] virtual bool cancelled() const = 0;
  // The same question for a step that takes no context; valid while this context lives.
  [[nodiscard]] CancelCheck cancel_check() const {
    return [this] { return cancelled(); };
  }
  // Lines in the launcher log.
  virtual void log_info(std::string_view line) = 0;
  virtual void log_warn(std::string_view line) = 0;
  virtual void log_error(std::string_view line) = 0;
};

// Shows nothing and is never cancelled: for tools and benchmarks that run a step on its own.
class QuietOperation final : public OperationContext {
 public:
  void set_stage(std::string_view, std::uint64_t, bool) override {}
  void set_sub_stage(std::string_view, std::uint64_t) override {}
  void set_total_bytes(std::uint64_t) override {}
  [[nodiscard]] ProgressCallback progress() override { return {}; }
  [[nodiscard]] bool cancelled() const override { return false; }
  void log_info(std::string_view) override {}
  void log_warn(std::string_view) override {}
  void log_error(std::string_view) override {}
};

}  // namespace kyv::models
