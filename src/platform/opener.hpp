#pragma once
// Opening an address with the desktop's default handler (the system browser for https pages,
// the file browser for a folder's file:// address), without a shell in between.
#include <filesystem>
#include <string_view>

#include "error/launcher_error.hpp"

namespace kyv::platform {

// OPENER_FAILED with the handler's error text as detail; callers name their own failure.
[[nodiscard]] Result<void> open_with_default_handler(std::string_view uri);

// Opens a folder in the file browser: its file:// address is handed to the handler as its one
// argument (spaces and any other bytes of the path escaped, never read by a shell).
[[nodiscard]] Result<void> open_folder(const std::filesystem::path& folder);

}  // namespace kyv::platform
