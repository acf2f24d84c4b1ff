#pragma once
// The free-space check of the file system that holds a path.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "error/launcher_error.hpp"

namespace kyv::lib {

// What a complete installation needs in the game folder's file system: 4 GiB.
inline constexpr std::uint64_t kRequiredInstallBytes = 4ull * 1024 * 1024 * 1024;

// The space left on the file system of an existing path, links followed; none when unknown.
using SpaceProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// INSUFFICIENT_SPACE when the file system of `path`'s nearest existing folder (links followed)
// has less than `required` bytes available. Only that one file system is asked; when it cannot
// say, the check passes and the writes themselves will tell.
[[nodiscard]] Result<void> ensure_disk_space(const std::filesystem::path& path, std::uint64_t required,
                                             const SpaceProbe& probe);

// The same for a folder of the data folder (the managed Java runtime's), whose place the player
// cannot choose: the error names the folder and the room in MB.
[[nodiscard]] Result<void> ensure_folder_space(const std::filesystem::path& folder, std::uint64_t required,
                                               const SpaceProbe& probe);

}  // namespace kyv::lib
