#pragma once
// The free-space check of the volume that holds a path.
#include <cstdint>
#include <filesystem>
#include <span>

#include "error/launcher_error.hpp"
#include "platform/volumes.hpp"

namespace kyv::neoforge {

// What a complete installation needs in the game folder's volume: 4 GiB.
inline constexpr std::uint64_t kRequiredInstallBytes = 4ull * 1024 * 1024 * 1024;

// INSUFFICIENT_SPACE when the volume holding `path` (its nearest existing ancestor, taken as
// given) has less than `required` bytes available; a path on no listed volume passes. The volume
// is the listed one with the longest mount point that is a leading part of the path, component
// by component; of two equally long, the later one.
[[nodiscard]] Result<void> ensure_disk_space(const std::filesystem::path& path, std::uint64_t required,
                                             std::span<const platform::MountedVolume> volumes);

// The same against the machine's volumes as they are now.
[[nodiscard]] Result<void> ensure_disk_space(const std::filesystem::path& path, std::uint64_t required);

}  // namespace kyv::neoforge
