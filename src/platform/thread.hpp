#pragma once
// Running one piece of work on a thread of its own with a chosen stack size, and waiting for it.
#include <cstddef>
#include <functional>

#include "error/launcher_error.hpp"

namespace kyv::platform {

// THREAD_START_FAILED when the thread cannot be started; `work` has then not run.
[[nodiscard]] Result<void> run_on_thread(std::size_t stack_bytes, std::function<void()> work);

}  // namespace kyv::platform
