#pragma once
// Hooks through which long operations report progress and learn about cancellation. They live
// here, below every domain module, so downloads and installs can take them without knowing
// about the application state that makes them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace kyv::models {

// Adds `bytes` to the current stage's transferred bytes and names the file (or step) in progress.
// Callable from any thread; never blocks on the progress lock.
using ProgressCallback = std::function<void(std::uint64_t bytes, std::string_view label)>;

// Sets the byte total of the current stage (and restarts its counter).
using TotalBytesCallback = std::function<void(std::uint64_t total)>;

// Starts a sub-stage of a long step: its label and its byte total (restarting the counter).
using StageCallback = std::function<void(std::string_view label, std::uint64_t total)>;

// The one cancel flag shared by the application state and the download client.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

}  // namespace kyv::models
