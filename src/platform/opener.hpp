#pragma once
// Opening an address with the desktop's default handler (the system browser for https pages,
// the file browser for a folder's file:// address), without a shell in between.
#include <string_view>

#include "error/launcher_error.hpp"

namespace kyv::platform {

// OPENER_FAILED with the handler's error text as detail; callers name their own failure.
[[nodiscard]] Result<void> open_with_default_handler(std::string_view uri);

}  // namespace kyv::platform
